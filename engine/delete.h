// Deleting keys from the keyrings.
#pragma once

#include "context.h"
#include "error.h"
#include "key.h"
#include "util.h"

// GPGME_Invalid_Key when the engine does not know the key, GPGME_Conflict
// when it has a secret part and with_secret is not set. The key is named by
// its fingerprint, or by its key id when it has none.
engine_error op_delete(engine_ctx* ctx, const engine_key* key, int with_secret);
// keyid: the fingerprint (40 hexadecimal digits, 32 for a version 3 key) or
// the long key id (16) of a primary key, which the listing must show: any
// other text, and a subkey's id or fingerprint, is GPGME_Invalid_Key
// without deleting anything.
engine_error delete_by_keyid(const char* keyid, int with_secret);
// Deletes each named key (as delete_by_keyid) in turn; stops at the first
// failure.
engine_error delete_list(const recipient_list* names, int with_secret);
