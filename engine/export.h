// Exporting keys, and the tagged Version line of armored texts.
#pragma once

#include "context.h"
#include "error.h"
#include "util.h"

// Exports the named keys (public, or secret when the context asks) into
// out, which must be empty.
engine_error op_export(engine_ctx* ctx, const recipient_list* names, engine_data* out);
// The armored export of the named keys as text to hand on (the
// clipboard's): its Version line tagged, no comment; into *out, which the
// caller releases.
engine_error export_armored_text(const recipient_list* names, engine_data** out);

// Appends " - <tag>" to the "Version: GnuPG" header line of every armor
// block in *data; replaces *data with the rewritten text.
engine_error rewrite_version_line(engine_data** data);
// Replaces the tag (at most 127 characters) unless text is empty.
void set_version_tag(const char* text);
const char* version_tag();
