// Deleting keys from the keyrings.
#pragma once

#include "context.h"
#include "error.h"
#include "key.h"
#include "util.h"

// GPGME_Invalid_Key when the engine does not know the key, GPGME_Conflict
// when it has a secret part and with_secret is not set.
engine_error op_delete(engine_ctx* ctx, const engine_key* key, int with_secret);
engine_error delete_by_keyid(const char* keyid, int with_secret);
// Deletes each named key in turn; stops at the first failure.
engine_error delete_list(const recipient_list* names, int with_secret);
