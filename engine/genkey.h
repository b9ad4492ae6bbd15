// Key generation from a parameter block.
#pragma once

#include <string>

#include "context.h"
#include "error.h"

// pubkey and seckey must be nullptr.
engine_error op_genkey(engine_ctx* ctx, const char* parameters, engine_data* pubkey,
                       engine_data* seckey);
// Generates a key with a fresh context; the new key's fingerprint is copied
// to *fpr (free() it) when fpr is given.
engine_error genkey_run(const char* parameters, progress_cb_t progress, char** fpr,
                        void* progress_value);
// Builds the parameter block for a kind (1 to 6); GPGME_Invalid_Value for an
// unknown kind or a value the block cannot carry (a line break, a
// passphrase with leading or trailing blanks).
engine_error genkey_parameters(int kind, int length, const char* name, const char* comment,
                               const char* email, const char* expire, const char* passphrase,
                               std::string* block);

// Shared with the key editor: a PROGRESS line of key generation, and a
// KEY_CREATED line, whose fingerprint is kept on the context.
void genkey_progress_status(engine_ctx* ctx, const char* args);
void genkey_keep_fingerprint(engine_ctx* ctx, const char* args);
