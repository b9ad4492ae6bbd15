// Signature verification.
#pragma once

#include "context.h"
#include "signature.h"

// signed_text is null for normal and clear-signed input; given, sig is a
// detached signature of it. *signatures receives the records (newest
// first; release the first).
engine_error op_verify(engine_ctx* ctx, engine_data* sig, engine_data* signed_text,
                       engine_signature** signatures);
enum verify_mode { VERIFY_NORMAL = 0, VERIFY_DETACHED = 1 };
// mode VERIFY_DETACHED: file is a detached signature of exactly the file
// named data_name (GPGME_File_Error when it cannot be read). Input without
// any signature gives GPGME_No_Data, for op_verify too.
engine_error op_verify_file(engine_ctx* ctx, int mode, const char* file, const char* data_name,
                            engine_signature** signatures);
