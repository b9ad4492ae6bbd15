/*
 * Runs the engine's sign, encrypt, sign-and-encrypt, symmetric, decrypt and verify operations on a
 * text or on the clipboard's text. Each public function builds an operation closure over its
 * context. run_on_text feeds the text into a fresh in-memory data object, runs the closure into a
 * second one and hands the result out as a malloc'ed buffer. run_on_clipboard wraps that with a
 * read from the clipboard and a write back to it. Signing first passes the text through wrap_text;
 * armored results get their Version line rewritten, while decrypted output stays untagged.
 */
#include "textops.h"

#include <functional>

#include "decrypt.h"
#include "encrypt.h"
#include "export.h"
#include "key.h"
#include "sign.h"
#include "verify.h"

// Works in two passes: the first turns the last blank of an overlong line into a newline, the
// second puts a carriage return before every bare newline. With wrap 10, "aaa bbb ccc ddd" reaches
// index 10 with its last blank at 7, so that blank becomes a newline and the result is "aaa
// bbb\r\nccc ddd".
std::string wrap_text(const std::string& text, int wrap) {
    if (wrap <= 0) return text;
    std::string t = text;
    const size_t width = static_cast<size_t>(wrap);
    // A single line shorter than width can never reach the break condition, so the first pass is
    // skipped for it.
    if (t.find('\n') != std::string::npos || t.size() >= width) {
        size_t line_start = 0;
        size_t blank = std::string::npos;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '\n') {
                line_start = i + 1;
                blank = std::string::npos;
                continue;
            }
            if (t[i] == ' ') blank = i;
            // A line is broken once its length passes width, and only at a blank inside that line;
            // a line without a blank stays long.
            if (i - line_start >= width && blank != std::string::npos && blank >= line_start) {
                t[blank] = '\n';
                line_start = blank + 1;
                blank = std::string::npos;
            }
        }
    }
    std::string out;
    out.reserve(t.size() + t.size() / 32 + 2);
    for (size_t i = 0; i < t.size(); ++i) {
        // An existing "\r\n" is kept as it is, so a text that already has carriage returns gets no
        // second one.
        if (t[i] == '\n' && (i == 0 || t[i - 1] != '\r')) out += '\r';
        out += t[i];
    }
    return out;
}

namespace {

using operation = std::function<engine_error(engine_data* in, engine_data* out)>;

// Runs an operation on a text into a new output; on success the armor's
// Version line is tagged and the text handed out.
engine_error run_on_text(const char* text, size_t length, const operation& op, bool tag, char** out,
                         size_t* out_length) {
    // The outputs are cleared before the text is checked, so on every failure except a null out
    // the caller sees nullptr and 0.
    if (!out) return GPGME_Invalid_Value;
    *out = nullptr;
    if (out_length) *out_length = 0;
    if (!text || !length) return GPGME_No_Data;
    engine_data* in = nullptr;
    engine_data* result = nullptr;
    engine_error err = data_new_from_mem(&in, text, length, true);
    if (!err) err = data_new(&result);
    if (!err) err = op(in, result);
    // The Version line is rewritten only after the operation succeeded, and only for operations
    // that produce armor.
    if (!err && tag) err = rewrite_version_line(&result);
    // The input object is released on every path; the result is released here on failure and by
    // data_take_text on success.
    data_release(in);
    if (err) {
        data_release(result);
        return err;
    }
    return data_take_text(result, out, out_length);
}

// The same on the clipboard's text, with the result put back on it.
engine_error run_on_clipboard(const operation& op, bool tag) {
    engine_data* in = nullptr;
    engine_error err = clipboard_get(&in);
    // Any clipboard failure, an empty clipboard included, is reported as no data.
    if (err) return GPGME_No_Data;
    // The text is copied before the clipboard object is released, since its bytes belong to that
    // object.
    std::string text(in->data, in->len);
    data_release(in);
    char* out = nullptr;
    size_t out_length = 0;
    err = run_on_text(text.data(), text.size(), op, tag, &out, &out_length);
    if (err) return err;
    engine_data* put = nullptr;
    err = data_new_from_mem(&put, out, out_length, true);
    // The buffer from data_take_text is malloc'ed, so it is freed with std::free once put has been
    // made from it.
    std::free(out);
    return err ? err : clipboard_put_and_release(put);
}

// Signing texts: wrapped, with a carriage return appended. The key id only
// names a bare key; the context's signers sign.
operation signing(engine_ctx* ctx, int mode, const char* keyid) {
    // keyid is captured as a pointer and read when the closure runs, which happens inside the
    // calling function. The key looked up from keyid is released at once; the context's signers do
    // the signing. A clear signature keeps its own framing, so armor is forced only for the other
    // modes.
    return [ctx, mode, keyid](engine_data* in, engine_data* out) {
        key_release(key_from_keyid(keyid ? keyid : ""));
        if (mode != SIGN_CLEAR) ctx_set_option(ctx, CTX_OPT_ARMOR, 1);
        return op_sign(ctx, in, out, mode);
    };
}

std::string signable(const char* text, size_t length, int wrap) {
    // A null text counts as empty. The carriage return goes after the wrapped text, so "hi" with
    // wrap 0 becomes "hi\r".
    return wrap_text(std::string(text ? text : "", text ? length : 0), wrap) + '\r';
}

void apply_flags(engine_ctx* ctx, int flags) {
    // Options are only switched on here, never off, so a reused context keeps whatever it already
    // had set.
    ctx_set_option(ctx, CTX_OPT_ARMOR, 1);
    if (flags & TEXT_ALWAYS_TRUST) ctx_set_option(ctx, CTX_OPT_ALWAYS_TRUST, 1);
    if (flags & TEXT_TEMPFILES) ctx_set_option(ctx, CTX_OPT_TEMPFILES, 1);
}

operation encrypting(engine_ctx* ctx, const recipient_list* recipients) {
    return [ctx, recipients](engine_data* in, engine_data* out) { return op_encrypt(ctx, recipients, in, out); };
}

operation sign_encrypting(engine_ctx* ctx, const recipient_list* recipients, const char* keyid) {
    return [ctx, recipients, keyid](engine_data* in, engine_data* out) {
        key_release(key_from_keyid(keyid ? keyid : ""));
        return op_sign_encrypt(ctx, recipients, in, out);
    };
}

operation symmetric(engine_ctx* ctx) {
    return [ctx](engine_data* in, engine_data* out) {
        ctx_set_option(ctx, CTX_OPT_ARMOR, 1);
        return op_symmetric(ctx, in, out);
    };
}

operation decrypting(engine_ctx* ctx) {
    return [ctx](engine_data* in, engine_data* out) { return op_decrypt(ctx, in, out); };
}

engine_error new_context(engine_ctx** ctx, int flags) {
    if (!ctx) return GPGME_Invalid_Value;
    const engine_error err = ctx_new(ctx);
    if (!err) apply_flags(*ctx, flags);
    return err;
}

// The signatures outlive this context because finish_verify takes the list out of the context's
// result before the context is released here.
engine_error verify_on(void* cache, engine_signature** signatures, engine_data* sig, engine_data* text) {
    engine_ctx* ctx = nullptr;
    engine_error err = ctx_new(&ctx);
    if (!err) {
        ctx_set_keycache(ctx, cache);
        err = op_verify(ctx, sig, text, signatures);
    }
    ctx_release(ctx);
    return err;
}

}  // namespace

engine_error sign_clipboard(engine_ctx* ctx, int mode, const char* keyid, int wrap) {
    if (!ctx) return GPGME_Invalid_Value;
    engine_data* in = nullptr;
    // This reads the clipboard itself instead of using run_on_clipboard, because the text must be
    // wrapped before it is signed.
    if (clipboard_get(&in)) return GPGME_No_Data;
    const std::string text = signable(in->data, in->len, wrap);
    data_release(in);
    char* out = nullptr;
    size_t out_length = 0;
    engine_error err = run_on_text(text.data(), text.size(), signing(ctx, mode, keyid), true, &out, &out_length);
    if (err) return err;
    engine_data* put = nullptr;
    err = data_new_from_mem(&put, out, out_length, true);
    std::free(out);
    return err ? err : clipboard_put_and_release(put);
}

engine_error sign_text(engine_ctx* ctx, int mode, const char* keyid, int wrap, const char* text, size_t length,
                       char** out, size_t* out_length) {
    if (!ctx) return GPGME_Invalid_Value;
    // The check comes before signable, whose appended carriage return would make even an empty
    // text non-empty.
    if (!text || !length) return GPGME_No_Data;
    const std::string t = signable(text, length, wrap);
    return run_on_text(t.data(), t.size(), signing(ctx, mode, keyid), true, out, out_length);
}

engine_error encrypt_clipboard(const recipient_list* recipients, int flags, engine_ctx** ctx) {
    const engine_error err = new_context(ctx, flags);
    // Once ctx_new succeeds, the context is the caller's to release, whatever the operation
    // returns.
    return err ? err : run_on_clipboard(encrypting(*ctx, recipients), true);
}

engine_error encrypt_text(const recipient_list* recipients, int flags, engine_ctx** ctx, const char* text,
                          size_t length, char** out, size_t* out_length) {
    const engine_error err = new_context(ctx, flags);
    return err ? err : run_on_text(text, length, encrypting(*ctx, recipients), true, out, out_length);
}

engine_error sign_encrypt_clipboard(engine_ctx* ctx, const recipient_list* recipients, const char* keyid,
                                    int flags) {
    if (!ctx) return GPGME_Invalid_Value;
    // The flags are applied to the caller's context and stay set on it after the call.
    apply_flags(ctx, flags);
    return run_on_clipboard(sign_encrypting(ctx, recipients, keyid), true);
}

engine_error sign_encrypt_text(engine_ctx* ctx, const recipient_list* recipients, const char* keyid, int flags,
                               const char* text, size_t length, char** out, size_t* out_length) {
    if (!ctx) return GPGME_Invalid_Value;
    apply_flags(ctx, flags);
    return run_on_text(text, length, sign_encrypting(ctx, recipients, keyid), true, out, out_length);
}

engine_error symmetric_clipboard(engine_ctx* ctx) {
    if (!ctx) return GPGME_Invalid_Value;
    return run_on_clipboard(symmetric(ctx), true);
}

engine_error symmetric_text(engine_ctx* ctx, const char* text, size_t length, char** out, size_t* out_length) {
    if (!ctx) return GPGME_Invalid_Value;
    return run_on_text(text, length, symmetric(ctx), true, out, out_length);
}

engine_error decrypt_clipboard(engine_ctx* ctx) {
    if (!ctx) return GPGME_Invalid_Value;
    // A decrypted text is not armor, so its output is not tagged.
    return run_on_clipboard(decrypting(ctx), false);
}

engine_error decrypt_text(engine_ctx* ctx, const char* text, size_t length, char** out, size_t* out_length) {
    if (!ctx) return GPGME_Invalid_Value;
    return run_on_text(text, length, decrypting(ctx), false, out, out_length);
}

engine_error verify_clipboard(void* cache, engine_signature** signatures) {
    if (!signatures) return GPGME_Invalid_Value;
    *signatures = nullptr;
    engine_data* sig = nullptr;
    // The clipboard text is the signed message or signature itself; with no separate text, what is
    // signed must be inside it.
    if (clipboard_get(&sig)) return GPGME_No_Data;
    const engine_error err = verify_on(cache, signatures, sig, nullptr);
    data_release(sig);
    return err;
}

engine_error verify_text(void* cache, engine_signature** signatures, const char* text, size_t length) {
    if (!signatures) return GPGME_Invalid_Value;
    *signatures = nullptr;
    if (!text || !length) return GPGME_No_Data;
    engine_data* sig = nullptr;
    engine_error err = data_new_from_mem(&sig, text, length, true);
    if (!err) err = verify_on(cache, signatures, sig, nullptr);
    data_release(sig);
    return err;
}

engine_error verify_detached_text(void* cache, engine_signature** signatures, const char* text, size_t length) {
    if (!signatures) return GPGME_Invalid_Value;
    *signatures = nullptr;
    if (!text || !length) return GPGME_No_Data;
    engine_data* sig = nullptr;
    // The text is checked before the clipboard is read, and both data objects are released
    // whatever verify_on returns.
    if (clipboard_get(&sig)) return GPGME_No_Data;
    engine_data* signed_text = nullptr;
    engine_error err = data_new_from_mem(&signed_text, text, length, true);
    if (!err) err = verify_on(cache, signatures, sig, signed_text);
    data_release(sig);
    data_release(signed_text);
    return err;
}
