// Encryption to recipients and with a password.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "context.h"
#include "util.h"

// The record of an encryption run (RESULT_ENCRYPT; RESULT_SYMMETRIC for
// op_symmetric).
struct encrypt_result : op_result {
    bool finished = false;       // END_ENCRYPTION seen
    bool no_recipients = false;  // NO_RECP seen
    std::vector<std::pair<int, std::string>> rejected;  // {reason, name} of INV_RECP
    int files_started = 0, files_done = 0;
    bool missing_passphrase = false;  // op_symmetric
};

engine_error op_encrypt(engine_ctx* ctx, const recipient_list* recipients, engine_data* in, engine_data* out);
// Null or empty recipients encrypt with the context's fixed passphrase.
// output may be null or empty: the engine then names the output itself.
engine_error op_encrypt_files(engine_ctx* ctx, const recipient_list* recipients, const char* const* names,
                              int count, const char* output);
engine_error op_symmetric(engine_ctx* ctx, engine_data* in, engine_data* out);
