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
// One file: its output (null or empty: the input's name with ".gpg" or
// ".asc") is written beside the target and moved into place only on
// success; an output that is the input is GPGME_Invalid_Value. Several
// files: the engine names each output.
engine_error op_encrypt_files(engine_ctx* ctx, const recipient_list* recipients, const char* const* names,
                              int count, const char* output);
engine_error op_symmetric(engine_ctx* ctx, engine_data* in, engine_data* out);
