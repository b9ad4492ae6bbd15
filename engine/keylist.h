// Key listing runs: the engine's colon listing turned into key objects.
#pragma once

#include <functional>
#include <string>

#include "data.h"
#include "error.h"
#include "key.h"

struct engine_ctx;

// Starts listing the keys matching pattern (all when empty), the secret
// keys when secret_only is set.
engine_error keylist_start(engine_ctx* ctx, const char* pattern, int secret_only);
// 0 with a key (one reference for the caller), GPGME_EOF when the listing
// is over, GPGME_No_Request when none runs.
engine_error keylist_next(engine_ctx* ctx, engine_key** key);
// Abandons the listing: its engine is ended and reaped, the keys not yet
// handed out are dropped and the context is ready for a new operation.
engine_error keylist_end(engine_ctx* ctx);

// Lists the keys matching pattern in a context of its own (30-second
// time-out) and hands each to on_key, which takes over its reference. 0
// when the listing ran to its end.
engine_error keylist_each(const char* pattern, int secret_only, const std::function<void(engine_key*)>& on_key);

// Reads the next key from colon lines held in a data object. pending keeps
// a line read ahead between calls. 0 when a key was read and more data
// follows, -1 otherwise (the key may still be set).
int colon_text_next_key(engine_data* data, std::string* pending, engine_key** key);

// Resolves the engine's C-style escapes of a user id ("\x3a" is ':').
std::string unescape_colon_text(const char* text);
// Splits a user id into name, email and comment.
void split_userid(const std::string& text, std::string* name, std::string* email, std::string* comment);
