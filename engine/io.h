// Pipe layer: pipes, reads and writes, close notification, a readiness wait
// over many descriptors, and spawning, waiting for and killing children.
// Descriptors are plain file descriptors; our ends are non-blocking and
// close-on-exec, the child's ends become inheritable only in the child.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

// "Still running" exit code of a process that has not ended.
inline constexpr int process_still_active = 259;

struct select_entry {
    int fd = -1;
    bool for_read = false;
    bool for_write = false;
    bool signaled = false;
    bool frozen = false;
    void* opaque = nullptr;
};

// An element of a spawn list; a list ends with fd == -1. dup_to 0, 1, 2
// become the child's stdin, stdout, stderr; -1 is inherited by number.
struct spawn_fd {
    int fd;
    int dup_to;
};

// fds[0] reads, fds[1] writes. The end named by inherit_index is the
// child's (left blocking); the other end is ours (non-blocking).
int pipe_create(int fds[2], int inherit_index);

// Blocks until data or end of file; returns the count, 0 at end of file
// (and at once on every later call), -1 on error.
ssize_t pipe_read(int fd, void* buffer, size_t count);

// Reads what is there without waiting: the count, 0 at end of file, -1
// with errno EAGAIN when the pipe is empty.
ssize_t pipe_try_read(int fd, void* buffer, size_t count);

// Writes without blocking: the count taken, or -1 with errno (EAGAIN when
// the pipe is full).
ssize_t pipe_write(int fd, const void* buffer, size_t count);

// Calls and removes the descriptor's close notification, then closes it.
int handle_close(int fd);

using close_notify_fn = void (*)(int fd, void* value);
int close_notify_set(int fd, close_notify_fn handler, void* value);

// Most descriptors one readiness wait can watch.
inline constexpr size_t k_wait_objects_max = 64;

// Waits up to the select limit (1000 ms) for readable or writable entries;
// returns the number signalled, 0 on time-out or when nothing was waited
// for, -1 on failure.
int handles_select(select_entry* entries, size_t count);

// Makes the readiness wait give up after ms instead of 1000 (tests).
void io_set_select_timeout(int ms);
int io_select_timeout();

// Starts path with argv (nullptr-terminated) in a scrubbed environment
// (LANGUAGE removed, messages in English). Returns the pid or -1. A child
// with an owner belongs to that live run until process_abandon.
pid_t process_spawn(const char* path, char* const argv[], const spawn_fd* child_list,
                    const spawn_fd* parent_list, const void* owner = nullptr);

// 1 when the process has ended (status = exit code, or 128 + the signal
// for a killed child, whose signal is also reported), else 0. The end is
// reaped once and cached.
int process_wait(pid_t pid, bool hang, int* status, int* signal);

// Like process_wait with hang, but gives up after timeout_ms.
int process_wait_timeout(pid_t pid, int timeout_ms, int* status, int* signal);

// First call: SIGTERM; later calls: SIGKILL. Only children of ours that
// have not been reaped and that belong to owner (nullptr: to no live run)
// are signalled. 0 on success, 1 on failure.
int process_kill(pid_t pid, const void* owner = nullptr);

// SIGTERM once; later calls (a cancel pressed again) change nothing. The
// owner as for process_kill. False when the child is not one owner may
// signal (ended, or not owner's).
bool process_terminate(pid_t pid, const void* owner = nullptr);

// Ends and reaps a child: SIGTERM (unless one was sent already), up to
// grace_ms to go, then SIGKILL. The owner as for process_kill.
void process_end(pid_t pid, int grace_ms, const void* owner = nullptr);

// Drops the cached end of a process that nobody asks for any longer.
void process_forget(pid_t pid);

// One spawn of a child: once it is reaped its pid may come back for a new
// engine, which the ticket does not name.
struct child_ticket {
    pid_t pid = -1;
    unsigned long run = 0;
};

// The owner lets go of its child: one that has ended is forgotten (false);
// one still running loses its owner, which leaves it to the reaper and the
// sweep (true, with its ticket). False too when the pid is no longer the
// owner's.
bool process_abandon(pid_t pid, const void* owner, child_ticket* ticket = nullptr);

// The reaper's steps on an abandoned child. Each acts only while the table
// still holds that spawn without an owner, never on a new engine that
// took over its pid.
// True when it is gone: reaped and forgotten now, or no longer held.
bool process_reap_abandoned(const child_ticket& ticket);
// SIGTERM first, SIGKILL from the second call on.
void process_kill_abandoned(const child_ticket& ticket);
// Ends, reaps and forgets it; SIGKILL after grace_ms.
void process_end_abandoned(const child_ticket& ticket, int grace_ms);

// Engine processes this program started that have not been reaped yet;
// with unowned_only only those no live run owns.
std::vector<pid_t> process_list_running(bool unowned_only = false);

// Readies the layer (broken pipes become write errors). Its tables hold
// only descriptors of live runs, which their owners close.
void pipe_layer_init();
