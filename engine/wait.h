// The wait loop: drives the pipe handlers of running engine processes until
// a context's operation is finished, cancelled or timed out.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "error.h"

struct engine_ctx;

// Returns non-zero when the descriptor is finished.
using wait_handler_t = int (*)(void* value, pid_t pid, int fd);

// direction 1: the handler reads; 0: it writes. GPGME_Too_Many_Procs when
// the context already has 50 descriptors registered (one wait watches
// them all); other contexts do not count.
engine_error wait_add_handler(engine_ctx* ctx, wait_handler_t handler, void* value, pid_t pid,
                              int fd, int direction);
void wait_freeze_fd(int fd);
void wait_thaw_fd(int fd);
// Removes the context's entry of the process (a reaped pid may already
// belong to another context's engine).
void wait_remove_process(const engine_ctx* ctx, pid_t pid);
void wait_on_ctx(engine_ctx* ctx, bool hang);
void wait_on_condition(engine_ctx* ctx, bool hang, const bool* condition);

// Seconds on a monotonic clock; tests substitute their own.
using wait_clock_t = double (*)();
void wait_set_clock(wait_clock_t clock);
double wait_now();

// Number of descriptors registered and of processes queued (tests).
size_t wait_fd_count();
size_t wait_process_count();
