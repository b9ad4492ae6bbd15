// Runs one engine operation through the bridge and records what came back:
// status lines, colon lines and standard output.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "context.h"
#include "key.h"
#include "data.h"
#include "error.h"
#include "rungpg.h"
#include "status.h"

namespace testsupport {

class EngineRun {
public:
    EngineRun();
    ~EngineRun();
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

    // Starts a new operation; the status handler records every line and
    // keeps the passphrase state current.
    engine_process* begin();
    void words(std::initializer_list<const char*> words);
    // Standard input from a copy of bytes.
    void input(const std::string& bytes);
    // Collects standard output.
    void capture_output();
    void collect_colons();
    // Answers prompts with the shared passphrase dialogue.
    void use_passphrase_dialogue();
    // Spawns and waits; returns the first error met.
    engine_error run();

    engine_ctx* ctx = nullptr;
    engine_process* runner = nullptr;
    engine_data* in = nullptr;
    engine_data* out = nullptr;
    passphrase_state pass;
    std::vector<std::pair<int, std::string>> status;
    std::vector<std::string> colons;
    int colon_ends = 0;
    int eof_count = 0;

    std::string output() const;
    bool saw(int code) const;
    int exit_code() const { return ctx_exit_code(ctx); }
};

// The first key a listing of pattern gives (one reference for the caller),
// or nullptr.
engine_key* listed_key(const char* pattern, int secret = 0);
// The fingerprint of that key, empty when there is none.
std::string listed_fingerprint(const char* pattern);

// A clock a hundred times faster than the real one, for wait_set_clock: 30-
// and 60-second rules play out in a fraction of a second.
double fast_clock();

}  // namespace testsupport
