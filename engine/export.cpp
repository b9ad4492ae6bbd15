/*
 * Exports keys through the engine into a memory buffer and can tag the armor's version header with
 * a configurable text. The tag is a process-wide string guarded by tag_lock; rewrite_version_line
 * copies it once per call and changes only armor header lines. For a secret export, op_export
 * checks that the name matches exactly one key before spawning the engine. export_armored_text
 * chains a fresh context, an armored export and the rewrite, and releases the output on any
 * failure.
 */
#include "export.h"

#include <cstring>
#include <mutex>
#include <string>

#include "app_paths.h"
#include "debug.h"
#include "keylist.h"
#include "rungpg.h"

namespace {

std::mutex tag_lock;
std::string tag = "Hushmere";

// Export status lines change no result; they are only logged.
void export_status(void*, int code, char* args) {
    DEBUG_LOG(1, "export_status: code=%d args=`%s'\n", code, args);
}

// The tagged form of an armor header line, or the line itself.
std::string tagged(const std::string& line, const std::string& current_tag) {
    // Trailing CR and LF characters are split off and put back after the tag, so the line ending
    // keeps its form. A line is changed only if its body is longer than the 14 characters of
    // "Version: GnuPG", starts with them and lacks the tag. With tag T, "Version: GnuPG v2\r\n"
    // becomes "Version: GnuPG v2 - T\r\n", and a second pass leaves it as is.
    std::string body = line;
    std::string ending;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) {
        ending.insert(ending.begin(), body.back());
        body.pop_back();
    }
    if (body.size() <= 14 || body.compare(0, 14, "Version: GnuPG") != 0 ||
        body.find(current_tag) != std::string::npos)
        return line;
    return body + " - " + current_tag + ending;
}

// The engine exports every secret key for no name or an empty one, and
// every key a name matches: a secret export must name exactly one.
engine_error check_one_secret_key(const recipient_list* names) {
    // More than one name is GPGME_Invalid_Mode. A missing name, or one made only of blanks and
    // tabs, is GPGME_Invalid_Value.
    if (recipients_count(names) > 1) return GPGME_Invalid_Mode;
    const char* name = recipients_count(names) == 1 ? recipients_get(names, 0) : nullptr;
    if (!name || std::strspn(name, " \t") == std::strlen(name)) return GPGME_Invalid_Value;
    int count = 0;
    // Each listed key is released at once and only the count is kept. No match gives
    // GPGME_General_Error, and more than one gives GPGME_Invalid_Value.
    const engine_error err = keylist_each(name, 1, [&count](engine_key* key) {
        key_release(key);
        ++count;
    });
    if (err) return err;
    if (count == 0) return GPGME_General_Error;  // nothing to export
    return count == 1 ? GPGME_No_Error : GPGME_Invalid_Value;
}

}  // namespace

void set_version_tag(const char* text) {
    // Null or empty input leaves the tag unchanged; a longer text is cut to its first 127 bytes.
    if (!text || !*text) return;
    std::lock_guard<std::mutex> lock(tag_lock);
    tag.assign(text, strnlen(text, 127));
}

const char* version_tag() {
    std::lock_guard<std::mutex> lock(tag_lock);
    return tag.c_str();
}

engine_error rewrite_version_line(engine_data** data) {
    if (!data || !*data) return GPGME_Invalid_Value;
    std::string current_tag;
    {
        // The tag is copied under the lock once, so a concurrent set_version_tag cannot change it
        // halfway through the text.
        std::lock_guard<std::mutex> lock(tag_lock);
        current_tag = tag;
    }
    engine_data* in = *data;
    const std::string text = in->len ? std::string(in->data, in->len) : std::string();
    std::string out;
    out.reserve(text.size() + 64);
    // Only header lines of an armor block (after its BEGIN line, up to the
    // first empty line) are touched, never the body of a signed text.
    bool in_header = false;
    size_t pos = 0;
    // Lines are split after each LF and keep their endings, so the output equals the input except
    // for tagged header lines; a last line without LF is handled too.
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        const size_t end = nl == std::string::npos ? text.size() : nl + 1;
        const std::string line = text.substr(pos, end - pos);
        pos = end;
        std::string bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.pop_back();
        // A BEGIN line opens a header and the first blank line (after stripping CR and LF) closes
        // it. Each line between them goes through tagged.
        if (bare.rfind("-----BEGIN PGP", 0) == 0) {
            in_header = true;
            out += line;
        } else if (in_header && bare.empty()) {
            in_header = false;
            out += line;
        } else {
            out += in_header ? tagged(line, current_tag) : line;
        }
    }
    engine_data* fresh = nullptr;
    // The old data is released only after the new buffer exists, so on failure *data still holds
    // the untouched input.
    const engine_error err = data_new_from_mem(&fresh, out.data(), out.size(), true);
    if (err) return err;
    data_release(in);
    *data = fresh;
    return GPGME_No_Error;
}

engine_error op_export(engine_ctx* ctx, const recipient_list* names, engine_data* out) {
    // The output must start empty, because an empty output after the run is how an export that
    // matched nothing is detected.
    if (!ctx || !out || out->len) return GPGME_Invalid_Value;
    // A cancel during the check must stop the export after it.
    const ctx_call call(ctx);
    // Only a secret export, chosen by export_secret bit 1, is limited to exactly one key.
    if (ctx->export_secret & 1) {
        const engine_error err = check_one_secret_key(names);
        if (err) return err;
    }
    engine_process* runner = nullptr;
    engine_error err = ctx_op_begin(ctx, &runner);
    if (err) return err;
    runner_set_status_handler(runner, export_status, ctx);
    runner_add_arg(runner, "--homedir");
    runner_add_arg(runner, engine_home_dir().c_str());
    if (!ctx->comment.empty()) {
        runner_add_arg(runner, "--comment");
        runner_add_arg(runner, ctx->comment.c_str());
    }
    if (ctx->flags & CTX_FLAG_ARMOR) runner_add_arg(runner, "--armor");
    runner_add_arg(runner, (ctx->export_secret & 1) ? "--export-secret-keys" : "--export");
    data_set_mode(out, DATA_MODE_IN);
    runner_add_data(runner, out, 1);
    // "--" ends the options, so a name starting with a dash is taken as a key name.
    runner_add_arg(runner, "--");
    for (int i = 0; i < recipients_count(names); ++i) runner_add_arg(runner, recipients_get(names, i));
    err = ctx_op_spawn(ctx);
    if (err) return err;
    const engine_error transport = ctx_op_wait(ctx);
    // A cancel is reported as is; otherwise a non-zero exit takes precedence over the transport
    // error.
    if (transport == GPGME_Canceled) return transport;
    if (ctx->exit_code != 0) return GPGME_Internal_GPG_Problem;
    if (transport) return transport;
    if (!out->len) return GPGME_General_Error;  // nothing matched
    return GPGME_No_Error;
}

engine_error export_armored_text(const recipient_list* names, engine_data** out) {
    *out = nullptr;
    engine_ctx* ctx = nullptr;
    engine_error err = ctx_new(&ctx);
    if (!err) err = data_new(out);
    if (!err) {
        // Sets a timeout of 30 and armor on a fresh context. The context is released on every
        // path, and *out is released and reset to nullptr on any failure.
        ctx_set_timeout(ctx, true, 30);
        ctx_set_option(ctx, CTX_OPT_ARMOR, 1);
        err = op_export(ctx, names, *out);
    }
    if (!err) err = rewrite_version_line(out);
    if (err) {
        data_release(*out);
        *out = nullptr;
    }
    ctx_release(ctx);
    return err;
}
