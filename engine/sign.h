// Signing, and signing combined with encryption.
#pragma once

#include "context.h"
#include "status.h"
#include "util.h"

enum sign_mode { SIGN_NORMAL = 0, SIGN_DETACH = 1, SIGN_CLEAR = 2 };

// The record of a signing run (RESULT_SIGN or RESULT_SIGN_ENCRYPT).
struct sign_result : op_result {
    passphrase_state pass;
    bool sig_created = false;
    // Why the engine found no usable key, when it named an expired or
    // revoked one before it took a key to sign with; the run then fails
    // with GPGME_Invalid_Key and this tells the user why.
    enum unusable_reason { USABLE = 0, KEY_EXPIRED, KEY_REVOKED } unusable_key = USABLE;
    bool key_taken = false;
};

engine_error op_sign(engine_ctx* ctx, engine_data* in, engine_data* out, int mode);
// An empty output name means the engine's own (".gpg", ".sig" or ".asc"
// added). The output is written beside the target and moved into place only
// on success; an output that is the input is GPGME_Invalid_Value.
engine_error op_sign_file(engine_ctx* ctx, int mode, const char* input, const char* output);
engine_error op_sign_encrypt_file(engine_ctx* ctx, const recipient_list* recipients, const char* input,
                                  const char* output);
engine_error op_sign_encrypt(engine_ctx* ctx, const recipient_list* recipients, engine_data* in,
                             engine_data* out);
