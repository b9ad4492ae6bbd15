// The runner: one object per engine run. It owns the argument list, the
// status, logger and colon pipes, the data pipes, the command pipe and the
// child process. The engine receives a vector of words; a value is always
// exactly one word, whatever it contains.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "data.h"
#include "error.h"

struct engine_ctx;
struct engine_process;

using status_handler_t = void (*)(void* value, int code, char* args);
// line is nullptr once at the end of the listing.
using colon_handler_t = void (*)(void* value, char* line);
// Returns the answer (one line, without its newline) or nullptr. Called once
// more as handler(value, 0, answer) after the answer was taken.
using command_handler_t = const char* (*)(void* value, int code, const char* keyword);
// Longest answer the command pipe carries, its newline not counted. A
// longer one, or one holding a line break, ends the engine and fails the
// run.
inline constexpr size_t k_command_answer_max = 511;

engine_error runner_new(engine_process** runner);
void runner_release(engine_process* runner);

// Appends exactly one word (an empty value adds none).
void runner_add_arg(engine_process* runner, const char* word);
// Appends text1 directly followed by text2 as one word.
void runner_add_arg_concat(engine_process* runner, const char* text1, const char* text2);
// Appends fixed option text written in our code, split at blanks ("-z 0").
void runner_add_option(engine_process* runner, const char* text);
// Appends a file operand; one that starts with '-' is made absolute, and
// "-" becomes "./-", so it can never read as an option or a standard stream.
void runner_add_file(engine_process* runner, const char* path);
// dup_to 0 or 1: the child's stdin or stdout; -1: passed as a special file
// name "-&N"; -2: passed as the bare descriptor number.
void runner_add_data(engine_process* runner, engine_data* data, int dup_to);
// Takes ownership of data (released with the runner, wiped when secret).
void runner_own_data(engine_process* runner, engine_data* data);
// "--passphrase-fd N" with the fixed passphrase of the context.
engine_error runner_add_fixed_passphrase(engine_process* runner, engine_ctx* ctx);

void runner_set_status_handler(engine_process* runner, status_handler_t handler, void* value);
engine_error runner_set_colon_handler(engine_process* runner, colon_handler_t handler, void* value);
engine_error runner_set_command_handler(engine_process* runner, command_handler_t handler,
                                        void* value);
void runner_enable_logging(engine_process* runner, engine_ctx* ctx);
void runner_add_list_options(engine_process* runner, int options);

// How long an engine ended on purpose (a cancel, an abandoned listing) has
// to go after its SIGTERM before it is killed.
inline constexpr int k_engine_end_grace_ms = 200;

engine_error runner_spawn(engine_process* runner, engine_ctx* ctx);
pid_t runner_process(const engine_process* runner);
// Signals the runner's engine (SIGTERM, SIGKILL from the second call on) /
// ends and reaps it, SIGKILL after grace_ms; never a process that took
// over its pid.
void runner_kill(const engine_process* runner);
void runner_end(const engine_process* runner, int grace_ms);
// Grows whenever data or colon lines move: status lines and prompts alone
// are no progress.
unsigned long runner_progress(const engine_process* runner);
// The wait clock's time when a prompt handler last returned, or -1.
double runner_answered_at(const engine_process* runner);
// The words the engine was (or will be) given, for tests and the debug log.
std::vector<std::string> runner_argv(const engine_process* runner);
// A failure of a data pipe (read, write, out of core), or 0.
engine_error runner_data_error(const engine_process* runner);

// One pass over abandoned engine processes: ends them (SIGTERM after a
// second, SIGKILL five seconds later) and forgets those that ended.
void reaper_pass();
// Ends and reaps every abandoned engine process (bridge shut-down).
void reaper_shutdown();
// Number of abandoned processes still watched (tests).
size_t reaper_count();
