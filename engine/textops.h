// Signing, encryption, decryption and verification of texts and of the
// clipboard. Armored output gets the tagged Version line.
#pragma once

#include <cstddef>
#include <string>

#include "context.h"
#include "signature.h"
#include "util.h"

enum text_flags { TEXT_ALWAYS_TRUST = 0x10, TEXT_TEMPFILES = 0x100 };

// Breaks lines longer than wrap at their last blank and ends every line
// with "\r\n". wrap 0 leaves the text as it is.
std::string wrap_text(const std::string& text, int wrap);

// keyid names no key: the context's signers sign.
engine_error sign_clipboard(engine_ctx* ctx, int mode, const char* keyid, int wrap);
engine_error sign_text(engine_ctx* ctx, int mode, const char* keyid, int wrap, const char* text, size_t length,
                       char** out, size_t* out_length);
// A new context is made and handed back in *ctx (release it).
engine_error encrypt_clipboard(const recipient_list* recipients, int flags, engine_ctx** ctx);
engine_error encrypt_text(const recipient_list* recipients, int flags, engine_ctx** ctx, const char* text,
                          size_t length, char** out, size_t* out_length);
engine_error sign_encrypt_clipboard(engine_ctx* ctx, const recipient_list* recipients, const char* keyid, int flags);
engine_error sign_encrypt_text(engine_ctx* ctx, const recipient_list* recipients, const char* keyid, int flags,
                               const char* text, size_t length, char** out, size_t* out_length);
engine_error symmetric_clipboard(engine_ctx* ctx);
engine_error symmetric_text(engine_ctx* ctx, const char* text, size_t length, char** out, size_t* out_length);
engine_error decrypt_clipboard(engine_ctx* ctx);
engine_error decrypt_text(engine_ctx* ctx, const char* text, size_t length, char** out, size_t* out_length);
// cache: the key cache for finding signers (may be null).
engine_error verify_clipboard(void* cache, engine_signature** signatures);
engine_error verify_text(void* cache, engine_signature** signatures, const char* text, size_t length);
// The detached signature comes from the clipboard; text is what it signs.
engine_error verify_detached_text(void* cache, engine_signature** signatures, const char* text, size_t length);
