// Decryption, and the discovery of a message's recipients.
#pragma once

#include "context.h"
#include "signature.h"
#include "util.h"

engine_error op_decrypt(engine_ctx* ctx, engine_data* in, engine_data* out);
// One file: its output is written beside the target and moved into place
// only when the decryption succeeded; a null or empty output is the file's
// name without its message suffix (GPGME_Invalid_Value when it has none or
// when the output is the input). Several files: the engine names each.
// A decryption succeeds when the plaintext passed its integrity check,
// whatever state its signature is in (see the signature records); a
// message without an integrity check gives GPGME_No_Integrity.
engine_error op_decrypt_files(engine_ctx* ctx, const char* const* names, int count, const char* output);
// The first signature record of the last decryption (a new reference), or
// nullptr.
engine_error op_decrypt_result_signatures(engine_ctx* ctx, engine_signature** first);

enum decrypt_info_flags { DECRYPT_INFO_NO_SECKEY = 1, DECRYPT_INFO_BAD_MDC = 2, DECRYPT_INFO_BAD_ARMOR = 4 };
// When nothing was decrypted and a secret key was missing, copies its key
// id (at most 16 characters and a NUL) into keyid.
engine_error op_decrypt_info(engine_ctx* ctx, char keyid[17], int* flags);

// The keys a message is encrypted to, from exactly one of data and file.
// Each name is one byte holding the public-key algorithm followed by the
// 16-character key id. The listing runs on ctx when one is given (an idle
// context, kept as it was apart from the run), so that its owner can
// cancel it; otherwise on a context of its own.
engine_error op_list_recipients(engine_data* data, const char* file, recipient_list** list,
                                engine_ctx* ctx = nullptr);
