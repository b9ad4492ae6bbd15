#include "io.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "debug.h"
#include "spawn_child.h"

extern char** environ;

namespace {

struct notify_slot {
    close_notify_fn handler = nullptr;
    void* value = nullptr;
};

// One slot per open descriptor of every live run: as many as the runs need.
std::mutex notify_table_lock;
std::map<int, notify_slot> notify_table;

// Descriptors whose end of file was already handed out.
std::mutex eof_lock;
std::set<int> eof_reported;

std::atomic<int> select_timeout_ms{1000};

struct child_state {
    bool ended = false;
    const void* owner = nullptr;  // the live run holding it; the sweep leaves it alone
    int status = 0;
    int signal = 0;
    int kills = 0;
    unsigned long run = 0;  // tells this spawn from a later one that reuses the pid
};
std::mutex children_lock;
std::map<pid_t, child_state> children;
unsigned long last_run = 0;

void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

bool take_eof(int fd) {
    std::lock_guard<std::mutex> lock(eof_lock);
    return eof_reported.count(fd) != 0;
}

void mark_eof(int fd) {
    std::lock_guard<std::mutex> lock(eof_lock);
    eof_reported.insert(fd);
}

// The engine's environment: ours, with translated messages switched off so
// the log texts the program searches stay English.
std::vector<std::string> engine_environment() {
    std::vector<std::string> env;
    const char* lc_all = nullptr;
    bool have_ctype = false;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "LANGUAGE" || name == "LC_MESSAGES") continue;
        if (name == "LC_ALL") {
            lc_all = *e + 7;
            continue;
        }
        if (name == "LC_CTYPE") have_ctype = true;
        env.push_back(entry);
    }
    // LC_ALL would override LC_MESSAGES; keep its character set instead.
    if (lc_all && *lc_all && !have_ctype) env.push_back(std::string("LC_CTYPE=") + lc_all);
    env.emplace_back("LC_MESSAGES=C");
    return env;
}

void record_end(child_state& c, int wstatus) {
    c.ended = true;
    if (WIFEXITED(wstatus)) {
        c.status = WEXITSTATUS(wstatus);
        c.signal = 0;
    } else if (WIFSIGNALED(wstatus)) {
        c.signal = WTERMSIG(wstatus);
        c.status = 128 + c.signal;
    } else {
        c.status = 4;
        c.signal = 0;
    }
}

// Caller holds children_lock.
int report(const child_state& c, int* status, int* signal) {
    if (status) *status = c.status;
    if (signal) *signal = c.signal;
    return 1;
}

int pidfd_for(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

int pipe_create(int fds[2], int inherit_index) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) == -1) {
        DEBUG_LOG(1, "CreatePipe failed: ec=%d", errno);
        return -1;
    }
    const int ours = p[1 - inherit_index];
    fcntl(ours, F_SETFL, fcntl(ours, F_GETFL) | O_NONBLOCK);
    fds[0] = p[0];
    fds[1] = p[1];
    DEBUG_LOG(1, "CreatePipe %d %d %d %d inherit=%d", p[0], p[1], fds[0], fds[1], inherit_index);
    return 0;
}

ssize_t pipe_read(int fd, void* buffer, size_t count) {
    if (take_eof(fd)) {
        DEBUG_LOG(1, "fd %d: EOF (again)", fd);
        return 0;
    }
    for (;;) {
        const ssize_t n = ::read(fd, buffer, count);
        if (n > 0) {
            DEBUG_LOG(2, "fd %d: got %zd bytes", fd, n);
            return n;
        }
        if (n == 0) {
            mark_eof(fd);
            DEBUG_LOG(1, "fd %d: EOF", fd);
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
        }
        DEBUG_LOG(1, "fd %d: read error: ec=%d", fd, errno);
        return -1;
    }
}

ssize_t pipe_try_read(int fd, void* buffer, size_t count) {
    if (take_eof(fd)) return 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, count);
        if (n == 0) mark_eof(fd);
        if (n >= 0 || errno != EINTR) return n;
    }
}

ssize_t pipe_write(int fd, const void* buffer, size_t count) {
    for (;;) {
        const ssize_t n = ::write(fd, buffer, count);
        if (n >= 0) {
            DEBUG_LOG(2, "fd %d: wrote %zd bytes", fd, n);
            return n;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) DEBUG_LOG(1, "fd %d: write error: ec=%d", fd, errno);
        return -1;
    }
}

int handle_close(int fd) {
    if (fd == -1) return -1;
    DEBUG_LOG(1, "** closing handle for fd %d", fd);
    close_notify_fn handler = nullptr;
    void* value = nullptr;
    {
        std::lock_guard<std::mutex> lock(notify_table_lock);
        if (auto it = notify_table.find(fd); it != notify_table.end()) {
            handler = it->second.handler;
            value = it->second.value;
            notify_table.erase(it);
        }
    }
    if (handler) handler(fd, value);
    {
        std::lock_guard<std::mutex> lock(eof_lock);
        eof_reported.erase(fd);
    }
    if (::close(fd) == -1) {
        DEBUG_LOG(1, "CloseHandle for fd %d failed: ec=%d", fd, errno);
        return -1;
    }
    return 0;
}

int close_notify_set(int fd, close_notify_fn handler, void* value) {
    try {
        std::lock_guard<std::mutex> lock(notify_table_lock);
        notify_table[fd] = notify_slot{handler, value};
    } catch (const std::bad_alloc&) {
        return -1;
    }
    DEBUG_LOG(1, "set notification for fd %d", fd);
    return 0;
}

void io_set_select_timeout(int ms) { select_timeout_ms = ms; }
int io_select_timeout() { return select_timeout_ms; }

int handles_select(select_entry* entries, size_t count) {
restart:
    std::array<pollfd, k_wait_objects_max> polls{};
    std::array<size_t, k_wait_objects_max> owner{};
    size_t n = 0;
    debug_line dbg;
    debug_begin(dbg, 3, __LINE__, __FILE__, "select on [ ");
    for (size_t i = 0; i < count; ++i) {
        select_entry& e = entries[i];
        if (e.fd == -1) continue;
        e.signaled = false;
        if (!e.for_read && !e.for_write) continue;
        if (e.frozen) {
            debug_add(dbg, "f%d ", e.fd);
            continue;
        }
        if (n == k_wait_objects_max) {
            debug_end(dbg, "oops ]");
            DEBUG_LOG(1, "Too many objects for WFMO!\n");
            return -1;
        }
        debug_add(dbg, e.for_read ? "r%d " : "w%d ", e.fd);
        polls[n] = pollfd{e.fd, static_cast<short>(e.for_read ? POLLIN : POLLOUT), 0};
        owner[n] = i;
        ++n;
    }
    debug_end(dbg, "]");
    if (n == 0) return 0;

    int rc;
    do {
        rc = poll(polls.data(), n, select_timeout_ms);
    } while (rc == -1 && errno == EINTR);
    if (rc == 0) {
        DEBUG_LOG(3, "WFMO timed out");
        return 0;
    }
    if (rc < 0) {
        DEBUG_LOG(1, "WFMO failed: %d", errno);
        return -1;
    }
    for (size_t k = 0; k < n; ++k) {
        if (polls[k].revents & POLLNVAL) {
            select_entry& e = entries[owner[k]];
            DEBUG_LOG(1, "WFMO invalid handle %d removed", e.fd);
            e.for_read = e.for_write = false;
            goto restart;
        }
    }
    int signaled = 0;
    debug_begin(dbg, 3, __LINE__, __FILE__, " signaled [ ");
    for (size_t k = 0; k < n; ++k) {
        if (!polls[k].revents) continue;
        select_entry& e = entries[owner[k]];
        e.signaled = true;
        ++signaled;
        debug_add(dbg, "%c%d ", e.for_read ? 'r' : 'w', e.fd);
    }
    debug_end(dbg, "]");
    if (signaled == 0) {
        DEBUG_LOG(1, "Oops: No signaled objects found after WFMO");
        return -1;
    }
    return signaled;
}

pid_t process_spawn(const char* path, char* const argv[], const spawn_fd* child_list,
                    const spawn_fd* parent_list, const void* owner) {
    ignore_sigpipe_once();
    if (debug_level() >= 1) {
        std::string joined;
        for (char* const* a = argv; *a; ++a) {
            if (!joined.empty()) joined += ' ';
            joined += *a;
        }
        log_message(1, __LINE__, __FILE__, "CreateProcess, path=`%s' args=`%s'", path,
                    joined.c_str());
    }

    std::vector<child_fd> fds;
    bool have_stdin = false;
    for (const spawn_fd* c = child_list; c && c->fd != -1; ++c) {
        if (c->dup_to >= 0 && c->dup_to <= 2) {
            static const char* names[] = {"stdin", "stdout", "stderr"};
            DEBUG_LOG(1, "using %d for %s", c->fd, names[c->dup_to]);
            fds.push_back({c->fd, c->dup_to});
            if (c->dup_to == 0) have_stdin = true;
        } else {
            fds.push_back({c->fd, c->fd});  // kept open in the child only
        }
    }
    if (!have_stdin) DEBUG_LOG(1, "using /dev/null for dummy stdin");

    const std::vector<std::string> env = engine_environment();
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = spawn_child(path, argv, envp.data(), fds, !have_stdin);
    const int rc = pid == -1 ? errno : 0;
    if (rc != 0) {
        DEBUG_LOG(1, "CreateProcess failed: ec=%d", rc);
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(children_lock);
        child_state c;
        c.owner = owner;
        c.run = ++last_run;
        children[pid] = c;
    }
    for (const spawn_fd* p = parent_list; p && p->fd != -1; ++p) {
        DEBUG_LOG(1, "Closing fd %d", p->fd);
        if (handle_close(p->fd) == -1) DEBUG_LOG(1, "CloseHandle failed: ec=%d", errno);
    }
    DEBUG_LOG(1, "CreateProcess ready\n-   pid=%d", static_cast<int>(pid));
    return pid;
}

namespace {

// Caller holds children_lock. Reaping only ever happens under the lock, so
// a child that the table shows as not ended cannot have been reused yet and
// may safely be signalled.
int poll_child_locked(pid_t pid, int* status, int* signal) {
    auto it = children.find(pid);
    if (it != children.end() && it->second.ended) return report(it->second, status, signal);
    int wstatus = 0;
    pid_t r;
    do {
        r = waitpid(pid, &wstatus, WNOHANG);
    } while (r == -1 && errno == EINTR);
    if (r == 0) return 0;
    child_state& c = children[pid];
    if (r == -1) {
        DEBUG_LOG(1, "WFSO pid=%d failed: %d", static_cast<int>(pid), errno);
        // Not our child (or reaped elsewhere): it cannot be waited for.
        c.ended = true;
        c.status = 4;
        return report(c, status, signal);
    }
    record_end(c, wstatus);
    DEBUG_LOG(1, "GECP pid=%d exit code=%d", static_cast<int>(pid), c.status);
    return report(c, status, signal);
}

int poll_child(pid_t pid, int* status, int* signal) {
    std::lock_guard<std::mutex> lock(children_lock);
    return poll_child_locked(pid, status, signal);
}

// Caller holds children_lock. The entry of the abandoned child of ticket,
// when the table still holds that very spawn without an owner.
child_state* abandoned_locked(const child_ticket& ticket) {
    auto it = children.find(ticket.pid);
    if (it == children.end() || it->second.owner || it->second.run != ticket.run) return nullptr;
    return &it->second;
}

// Waits until the child can be reaped (without reaping it) or timeout_ms
// pass; -1 waits without limit. With a ticket, only while the table still
// holds that abandoned spawn.
void await_child(pid_t pid, int timeout_ms, const child_ticket* ticket = nullptr) {
    int pfd;
    {
        // Opened while the child is known to be unreaped, so the pid is
        // still ours.
        std::lock_guard<std::mutex> lock(children_lock);
        auto it = children.find(pid);
        if (it != children.end() && it->second.ended) return;
        if (ticket && !abandoned_locked(*ticket)) return;
        pfd = pidfd_for(pid);
    }
    if (pfd >= 0) {
        pollfd p{pfd, POLLIN, 0};
        while (poll(&p, 1, timeout_ms) == -1 && errno == EINTR) {
        }
        ::close(pfd);
        return;
    }
    siginfo_t info{};
    if (timeout_ms < 0) {
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == -1 && errno == EINTR) {
        }
        return;
    }
    for (int waited = 0; waited < timeout_ms; ++waited) {
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == -1 ||
            info.si_pid != 0)
            return;
        usleep(1000);
    }
}

}  // namespace

int process_wait(pid_t pid, bool hang, int* status, int* signal) {
    if (poll_child(pid, status, signal)) return 1;
    if (!hang) return 0;
    for (;;) {
        await_child(pid, -1);
        if (poll_child(pid, status, signal)) return 1;
    }
}

int process_wait_timeout(pid_t pid, int timeout_ms, int* status, int* signal) {
    if (poll_child(pid, status, signal)) return 1;
    await_child(pid, timeout_ms);
    return poll_child(pid, status, signal);
}

namespace {

// Caller holds children_lock. The entry of a child that owner may signal:
// one of ours, not reaped yet, and still owner's (nullptr: nobody's), so a
// pid that another run's engine took over is never hit.
child_state* signallable_locked(pid_t pid, const void* owner) {
    auto it = children.find(pid);
    if (it == children.end() || it->second.owner != owner) return nullptr;
    if (it->second.ended || poll_child_locked(pid, nullptr, nullptr)) return nullptr;
    return &it->second;
}

// Caller holds children_lock. SIGTERM first, SIGKILL from the second call
// on.
int escalate_locked(pid_t pid, child_state& c) {
    const int sig = c.kills++ > 0 ? SIGKILL : SIGTERM;
    if (::kill(pid, sig) == -1) {
        DEBUG_LOG(1, "TerminateProcess failed: ec=%d", errno);
        return 1;
    }
    return 0;
}

// Caller holds children_lock. The first SIGTERM to a child; later calls
// change nothing, so repeated cancels never escalate.
void terminate_locked(pid_t pid, child_state& c) {
    if (c.kills > 0) return;
    c.kills = 1;
    if (::kill(pid, SIGTERM) == -1) DEBUG_LOG(1, "TerminateProcess failed: ec=%d", errno);
}

}  // namespace

int process_kill(pid_t pid, const void* owner) {
    std::lock_guard<std::mutex> lock(children_lock);
    // A pid we no longer hold may belong to anybody by now.
    child_state* c = signallable_locked(pid, owner);
    if (!c) return children.count(pid) ? 0 : 1;
    return escalate_locked(pid, *c);
}

bool process_terminate(pid_t pid, const void* owner) {
    std::lock_guard<std::mutex> lock(children_lock);
    child_state* c = signallable_locked(pid, owner);
    if (c) terminate_locked(pid, *c);
    return c != nullptr;
}

void process_end(pid_t pid, int grace_ms, const void* owner) {
    // A SIGTERM sent earlier (a cancel) already started the grace; a child
    // that is not ours to end is not waited for either.
    if (!process_terminate(pid, owner)) return;
    if (process_wait_timeout(pid, grace_ms, nullptr, nullptr)) return;
    if (process_kill(pid, owner) == 0) process_wait(pid, true, nullptr, nullptr);
}

bool process_abandon(pid_t pid, const void* owner, child_ticket* ticket) {
    std::lock_guard<std::mutex> lock(children_lock);
    auto it = children.find(pid);
    if (it == children.end() || it->second.owner != owner) return false;
    if (it->second.ended || poll_child_locked(pid, nullptr, nullptr)) {
        children.erase(pid);
        return false;
    }
    it->second.owner = nullptr;
    if (ticket) *ticket = child_ticket{pid, it->second.run};
    return true;
}

bool process_reap_abandoned(const child_ticket& ticket) {
    std::lock_guard<std::mutex> lock(children_lock);
    child_state* c = abandoned_locked(ticket);
    // Gone, or a new spawn took over its pid after a sweep reaped it.
    if (!c) return true;
    if (!c->ended && !poll_child_locked(ticket.pid, nullptr, nullptr)) return false;
    children.erase(ticket.pid);
    return true;
}

void process_kill_abandoned(const child_ticket& ticket) {
    std::lock_guard<std::mutex> lock(children_lock);
    child_state* c = abandoned_locked(ticket);
    if (!c || c->ended || poll_child_locked(ticket.pid, nullptr, nullptr)) return;
    escalate_locked(ticket.pid, *c);
}

void process_end_abandoned(const child_ticket& ticket, int grace_ms) {
    {
        std::lock_guard<std::mutex> lock(children_lock);
        child_state* c = abandoned_locked(ticket);
        if (!c) return;
        if (!c->ended) terminate_locked(ticket.pid, *c);
    }
    await_child(ticket.pid, grace_ms, &ticket);
    if (process_reap_abandoned(ticket)) return;
    process_kill_abandoned(ticket);
    await_child(ticket.pid, -1, &ticket);
    process_reap_abandoned(ticket);
}

void process_forget(pid_t pid) {
    std::lock_guard<std::mutex> lock(children_lock);
    children.erase(pid);
}

std::vector<pid_t> process_list_running(bool unowned_only) {
    std::vector<pid_t> out;
    std::lock_guard<std::mutex> lock(children_lock);
    for (const auto& [pid, c] : children)
        if (!c.ended && !(unowned_only && c.owner)) out.push_back(pid);
    return out;
}

// The tables only ever hold descriptors of live runs, each closed by its
// owner: starting the layer must not touch them.
void pipe_layer_init() { ignore_sigpipe_once(); }
