// The benchmark harness: suites of cases, each case one piece of engine work
// done two ways whose wall-clock times are compared.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The engine every run starts; the application folder links to it.
inline constexpr const char* bench_engine_program = "/usr/bin/gpg1";

struct bench_case {
    const char* name;
    int runs;                      // timed runs of each way, after one warm-up each
    std::function<void()> bridge;  // through the engine bridge
    std::function<void()> raw;     // the anchor: the same engine work over plain pipes
    // Seconds added to the raw median (a fixed allowance the target grants).
    double raw_allowance = 0;
    // When set, times the bridge way itself (a run whose end is not the end
    // of the timed span) in place of timing bridge.
    std::function<double()> bridge_seconds = {};
};

// Thrown by a run that went wrong; the harness reports it and stops.
struct bench_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One piece of engine work, run through the bridge and raw.
struct engine_work {
    const char* name;
    std::vector<std::string> words;  // the operation, after --homedir
    std::vector<char> input;         // the engine's stdin; none when empty
    std::function<bool(const char* out, size_t len)> output_ok;
    std::vector<std::string> argv;   // the bridge's words, from its first run
};

// Throws unless the run ended with exit code 0 and output the work accepts.
void check_run(const engine_work& w, const char* way, int exit_code, const char* out, size_t len);

// The anchor: the engine started with the bridge's words (w.argv, its status
// and logger descriptors replaced by ours), fed and drained over plain pipes.
void raw_run(engine_work& w);

// The "pub:" records of a colon listing.
size_t count_public_records(const char* out, size_t len);

// An unprotected key for bench_recipient, made in the bench's own home.
inline constexpr const char* bench_recipient = "recipient@bench.example";
void make_bench_recipient_key();
// The text as one word for the shell, in single quotes.
std::string quoted(const std::string& s);

// Deterministic bytes that no compressor or cache can shortcut.
std::vector<char> pseudo_random_bytes(size_t count);

std::vector<bench_case> engine_suite();
std::vector<bench_case> crypto_suite();
std::vector<bench_case> keys_suite();
std::vector<bench_case> packets_suite();
std::vector<bench_case> storage_suite();
std::vector<bench_case> app_suite();
std::vector<bench_case> batch_suite();
