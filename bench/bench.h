// The benchmark harness: suites of cases, each case one piece of engine work
// done two ways whose wall-clock times are compared.
#pragma once

#include <functional>
#include <stdexcept>
#include <vector>

// The engine every run starts; the application folder links to it.
inline constexpr const char* bench_engine_program = "/usr/bin/gpg1";

struct bench_case {
    const char* name;
    int runs;                      // timed runs of each way, after one warm-up each
    std::function<void()> bridge;  // through the engine bridge
    std::function<void()> raw;     // the anchor: the same engine work over plain pipes
};

// Thrown by a run that went wrong; the harness reports it and stops.
struct bench_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::vector<bench_case> engine_suite();
