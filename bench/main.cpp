// pellucor-bench SUITE: times each case of a suite both ways, interleaved,
// and prints "NAME ratio=X.XX" (median bridge time / median raw time).
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_paths.h"
#include "bench.h"
#include "util.h"

namespace {

struct bench_suite {
    const char* name;
    std::vector<bench_case> (*cases)();
};

const bench_suite k_suites[] = {
    {"engine", engine_suite},
    {"keys", keys_suite},
    {"crypto", crypto_suite},
    {"packets", packets_suite},
    {"storage", storage_suite},
    {"batch", batch_suite},
#ifdef PELLUCOR_BENCH_APP
    {"app", app_suite},
#endif
};

// A throw-away application folder whose Encrypt/ holds the engine and its
// options, so the runs never touch a real key ring.
std::string make_app_folder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/pellucor-bench.XXXXXX";
    if (!mkdtemp(dir.data())) throw bench_failure("cannot create " + dir + ": " + strerror(errno));
    const std::string encrypt = dir + "/Encrypt";
    if (mkdir(encrypt.c_str(), 0700) != 0 ||
        symlink(bench_engine_program, (encrypt + "/gpg").c_str()) != 0)
        throw bench_failure("cannot set up " + encrypt + ": " + strerror(errno));
    std::ofstream conf(encrypt + "/gpg.conf");
    conf << "charset utf-8\nforce-mdc\nemit-version\nno-permission-warning\n";
    if (!conf.flush()) throw bench_failure("cannot write " + encrypt + "/gpg.conf");
    return dir;
}

double seconds_of(const std::function<void()>& run) {
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    run();
    clock_gettime(CLOCK_MONOTONIC, &end);
    return static_cast<double>(end.tv_sec - start.tv_sec) +
           static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const size_t mid = times.size() / 2;
    return times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

void measure(const bench_case& c) {
    const auto bridge_way = [&c] { return c.bridge_seconds ? c.bridge_seconds() : seconds_of(c.bridge); };
    // The bridge warms up first: the raw way takes its words from that run.
    bridge_way();
    c.raw();
    std::vector<double> bridge, raw;
    for (int i = 0; i < c.runs; ++i) {
        // Alternating which way goes first keeps either from always running
        // on the other's leftovers (page cache, CPU clock).
        if (i % 2) raw.push_back(seconds_of(c.raw));
        bridge.push_back(bridge_way());
        if (i % 2 == 0) raw.push_back(seconds_of(c.raw));
    }
    const double b = median(bridge), r = median(raw) + c.raw_allowance;
    std::printf("%s ratio=%.2f\n", c.name, b / r);
    std::fflush(stdout);
    std::fprintf(stderr, "%s: bridge %.3f ms, raw %.3f ms (medians of %d, raw with its allowance)\n", c.name, b * 1e3,
                 r * 1e3, c.runs);
}

}  // namespace

int main(int argc, char** argv) {
    const bench_suite* suite = nullptr;
    for (const auto& s : k_suites)
        if (argc == 2 && std::strcmp(argv[1], s.name) == 0) suite = &s;
    if (!suite) {
        std::string names;
        for (const auto& s : k_suites) names += std::string(" ") + s.name;
        if (argc == 2) std::fprintf(stderr, "%s: unknown suite '%s'\n", argv[0], argv[1]);
        std::fprintf(stderr, "usage: %s SUITE (one of:%s)\n", argv[0], names.c_str());
        return 2;
    }

    std::string dir;
    int status = 0;
    try {
        dir = make_app_folder();
        set_app_folder(dir);
        engine_init();
        for (const auto& c : suite->cases()) measure(c);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        status = 1;
    }
    engine_cleanup();
    if (!dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    return status;
}
