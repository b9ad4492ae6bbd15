/*
 * Runs gpg to list keys in colon format and turns its records into engine_key objects.
 * keylist_start builds the command line and registers keylist_colon_handler, which splits each
 * line into fields and fills the key in progress. A new pub or sec record, or the end of the colon
 * stream, moves that key onto ctx->key_queue and sets key_ready. keylist_next waits on key_ready
 * and hands out queued keys; once the queue is drained it reports a cancel, a memory failure, an
 * engine failure or the end, and keylist_end stops the run and frees any keys left.
 * colon_text_next_key parses colon text already held in a data object, one key per call.
 */
#include "keylist.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "app_paths.h"
#include "context.h"
#include "packet.h"
#include "rungpg.h"
#include "status.h"
#include "wait.h"

namespace {

// True only for a non-empty string made of nothing but '0' characters, so a key with no
// fingerprint at all is not caught here.
bool all_zero(const std::string& fpr) {
    return !fpr.empty() && fpr.find_first_not_of('0') == std::string::npos;
}

// Splits on every colon with no escaping: "pub:u:2048" gives {"pub","u","2048"}. Empty fields are
// kept, and an empty line still gives one empty field, so f[0] always exists for callers.
std::vector<std::string> split_fields(const char* line) {
    std::vector<std::string> fields;
    const char* start = line;
    for (const char* p = line;; ++p) {
        if (*p == ':' || *p == '\0') {
            fields.emplace_back(start, static_cast<size_t>(p - start));
            if (!*p) break;
            start = p + 1;
        }
    }
    return fields;
}

// Fields are numbered from 1, as in the colon format. Field 0 or one past the end gives a shared
// empty string, so a short record reads its missing fields as empty.
const std::string& field(const std::vector<std::string>& f, size_t n) {
    static const std::string empty;
    return n >= 1 && n <= f.size() ? f[n - 1] : empty;
}

// strtol stops at the first non-digit, so "2048x" gives 2048 and text with no leading digits gives
// 0.
long number(const std::string& s) { return s.empty() ? 0 : std::strtol(s.c_str(), nullptr, 10); }

// Only the first letter counts: "f" gives 4, and an unknown or empty field gives 0.
int key_validity(const std::string& letters) {
    switch (letters.empty() ? 0 : letters[0]) {
    case '-': case 'q': return 1;
    case 'm': return 3;
    case 'f': return 4;
    case 'u': return 5;
    case 'r': return 6;
    default: return 0;
    }
}

// Same idea as key_validity, but for ownertrust 'q' gives 6 and 'e' gives 7.
int owner_trust(const std::string& letters) {
    switch (letters.empty() ? 0 : letters[0]) {
    case 'n': return 2;
    case 'm': return 3;
    case 'f': return 4;
    case 'u': return 5;
    case 'q': return 6;
    case 'e': return 7;
    default: return 0;
    }
}

// Fields 2 to 7, 12 and 15 of a key or subkey record.
void fill_subkey(engine_subkey& k, const std::vector<std::string>& f) {
    // Letters only ever set flags and never clear them; letters without meaning here are ignored.
    for (char c : field(f, 2)) {
        if (c == 'r') k.revoked = true;
        if (c == 'e') k.expired = true;
        if (c == 'd') k.disabled = true;
        if (c == 'i') k.invalid = true;
    }
    // Out-of-range values leave the subkey's defaults: the length must be above 1, the algorithm 1
    // to 127, and the key id exactly 16 characters.
    const long length = number(field(f, 3));
    if (length > 1) k.length = static_cast<int>(length);
    const long algo = number(field(f, 4));
    if (algo >= 1 && algo <= 127) k.algo = static_cast<int>(algo);
    if (field(f, 5).size() == 16) k.keyid = field(f, 5);
    k.created = number(field(f, 6));
    k.expires = number(field(f, 7));
    // Lowercase letters give this key's own capabilities; fill_primary reads the uppercase ones as
    // capabilities of the whole key.
    for (char c : field(f, 12)) {
        if (c == 'e') k.can_encrypt = true;
        if (c == 's') k.can_sign = true;
        if (c == 'c') k.can_certify = true;
        if (c == 'a') k.can_authenticate = true;
    }
    // Keeps at most 32 characters; an empty field gives an empty serial.
    k.card_serial = field(f, 15).substr(0, 32);
    // This runs after the flags are read, so a key with an algorithm pgp_is_ecc reports is invalid
    // whatever field 2 says.
    if (pgp_is_ecc(k.algo)) k.invalid = true;
}

// A pub or sec record fills both keys[0] and the fields of the whole key, including field 2 ('u'
// marks it ultimate), ownertrust from field 9 and capability letters from field 12.
void fill_primary(engine_key& key, const std::vector<std::string>& f) {
    fill_subkey(key.keys[0], f);
    const std::string& v = field(f, 2);
    key.validity = key_validity(v);
    for (char c : v) {
        if (c == 'r') key.revoked = true;
        if (c == 'e') key.expired = true;
        if (c == 'd') key.disabled = true;
        if (c == 'i') key.invalid = true;
        if (c == 'u') key.ultimate = true;
    }
    key.ownertrust = owner_trust(field(f, 9));
    for (char c : field(f, 12)) {
        if (c == 'E') key.can_encrypt = true;
        if (c == 'S') key.can_sign = true;
        if (c == 'C') key.can_certify = true;
        if (c == 'D') key.cap_disabled = true;
    }
    if (!field(f, 15).empty()) key.smartcard = true;
    // Makes the whole key invalid whenever its primary is, which also covers the algorithm rule in
    // fill_subkey that no letter in field 2 shows.
    if (key.keys[0].invalid) key.invalid = true;
}

// 'i' and 'r' also set the invalid or revoked flag; any other letter leaves the defaults. Field 10
// is unescaped before it is split into name, email and comment.
void fill_userid(engine_userid& uid, const std::vector<std::string>& f) {
    switch (field(f, 2).empty() ? 0 : field(f, 2)[0]) {
    case 'f': uid.validity = 4; break;
    case 'i': uid.validity = 1; uid.invalid = true; break;
    case 'm': uid.validity = 3; break;
    case 'n': uid.validity = 2; break;
    case 'r': uid.validity = 6; uid.revoked = true; break;
    case 'u': uid.validity = 5; break;
    default: break;
    }
    uid.created = number(field(f, 6));
    uid.text = unescape_colon_text(field(f, 10).c_str());
    split_userid(uid.text, &uid.name, &uid.email, &uid.comment);
}

// Field 11 is a hexadecimal class followed by letters, so "13x" gives class 0x13 with nonlocal
// set. Classes 0x10 to 0x13 certify a user id, so they take the last uid seen.
void fill_signature(engine_keysig& sig, const std::vector<std::string>& f, const std::string& last_uid) {
    switch (field(f, 2).empty() ? 0 : field(f, 2)[0]) {
    case '!': sig.status = 1; break;
    case '-': sig.status = 2; break;
    case '?': sig.status = 3; break;
    case '%': sig.status = 5; break;
    default: break;
    }
    sig.algo = static_cast<int>(number(field(f, 4)));
    sig.keyid = field(f, 5);
    sig.created = number(field(f, 6));
    sig.expires = number(field(f, 7));
    sig.uid = unescape_colon_text(field(f, 10).c_str());
    const std::string& cls = field(f, 11);
    sig.sig_class = static_cast<int>(std::strtol(cls.c_str(), nullptr, 16));
    sig.local = cls.find('l') != std::string::npos;
    sig.nonlocal = cls.find('x') != std::string::npos;
    if (sig.sig_class >= 0x10 && sig.sig_class <= 0x13) sig.certified_uid = last_uid;
}

// Listing state kept with the listing run.
struct keylist_state : op_result {
    // Counts fpr records since the current key began; the count is the index of the key the next
    // fingerprint belongs to.
    size_t fingerprints = 0;
    std::string last_uid;
};

// Does nothing when no key is in progress, so the end of the stream right after a finished key is
// harmless. current_key is cleared first so the key is never owned twice. If the push fails, the
// key is released and out_of_core tells keylist_next to report it.
void finish_key(engine_ctx* ctx) {
    engine_key* key = ctx->current_key;
    if (!key) return;
    ctx->current_key = nullptr;
    if (all_zero(key->keys[0].fpr)) key->invalid = key->keys[0].invalid = true;
    try {
        ctx->key_queue.push_back(key);
    } catch (const std::bad_alloc&) {
        key_release(key);
        ctx->out_of_core = true;
        return;
    }
    ctx->key_ready = true;
}

// A pub or sec record finishes the previous key and resets the per-key state. The progress handler
// runs before keys_listed is increased, so the first pub reports 0, and sec records are never
// counted.
void parse_record(engine_ctx* ctx, keylist_state* st, const char* line) {
    const std::vector<std::string> f = split_fields(line);
    const std::string& type = f[0];
    if (type == "pub" || type == "sec") {
        finish_key(ctx);
        engine_key* key = nullptr;
        if ((type == "sec" ? key_new_secret(&key) : key_new(&key)) != GPGME_No_Error) {
            ctx->out_of_core = true;
            return;
        }
        ctx->current_key = key;
        st->fingerprints = 0;
        st->last_uid.clear();
        fill_primary(*key, f);
        if (type == "pub" && ctx->progress_cb)
            ctx->progress_cb(ctx->progress_cb_value, "keylist", 0, ctx->keys_listed, ctx->keylist_progress_value);
        if (type == "pub") ctx->keys_listed++;
        return;
    }
    engine_key* key = ctx->current_key;
    if (!key) return;  // nothing before the first key counts
    if (type == "sub" || type == "ssb") {
        engine_subkey sub;
        sub.secret = type == "ssb";
        fill_subkey(sub, f);
        key->keys.push_back(std::move(sub));
    } else if (type == "uid") {
        engine_userid uid;
        fill_userid(uid, f);
        st->last_uid = uid.text;
        key->uids.push_back(std::move(uid));
    } else if (type == "sig") {
        engine_keysig sig;
        fill_signature(sig, f, st->last_uid);
        // Inserted at the front, so a key's sigs end up in the reverse of their listed order.
        key->sigs.insert(key->sigs.begin(), std::move(sig));
    } else if (type == "fpr") {
        // With --with-fingerprint given twice, gpg prints fingerprints for subkeys too. These are
        // stored in listing order: the first in the primary, the next in keys[1], and so on. An
        // fpr beyond the keys held so far is counted but not stored.
        if (st->fingerprints < key->keys.size()) key->keys[st->fingerprints].fpr = field(f, 10);
        st->fingerprints++;
    } else if (type == "pkd") {
        key->pkd.push_back(engine_pkd{static_cast<int>(number(field(f, 2))), field(f, 3)});
    }
}

// A null line marks the end of the colon stream and finishes the last key. After out_of_core is
// set, every later line is ignored, so the half-built key is never queued; clear_listing frees it.
// bad_alloc is caught here so it does not leave the runner's callback.
void keylist_colon_handler(void* value, char* line) {
    auto* ctx = static_cast<engine_ctx*>(value);
    if (ctx->out_of_core) return;
    if (!line) {
        finish_key(ctx);
        return;
    }
    try {
        // ctx->result is the keylist_state that keylist_start allocated for this run.
        parse_record(ctx, static_cast<keylist_state*>(ctx->result), line);
    } catch (const std::bad_alloc&) {
        ctx->out_of_core = true;
    }
}


// Frees both the key in progress and the keys not yet handed out, and clears key_ready so no
// waiter sees a stale signal.
void clear_listing(engine_ctx* ctx) {
    key_release(ctx->current_key);
    ctx->current_key = nullptr;
    for (engine_key* k : ctx->key_queue) key_release(k);
    ctx->key_queue.clear();
    ctx->key_ready = false;
}

}  // namespace

// A backslash followed by a letter of the simple C escapes becomes that character. "\x" with two
// hex digits becomes the byte, so "a\x3ab" gives "a:b". A zero byte stays as the text "\0", so the
// result never holds a NUL. Any other backslash, including a trailing one, is copied as it is.
std::string unescape_colon_text(const char* text) {
    std::string out;
    if (!text) return out;
    for (const char* p = text; *p; ++p) {
        if (*p != '\\' || !p[1]) {
            out += *p;
            continue;
        }
        const char c = p[1];
        const char* simple = std::strchr("\"'?\\abfnrtv", c);
        if (simple) {
            static const char plain[] = "\"'?\\\a\b\f\n\r\t\v";
            // Both escape strings list their characters in the same order, so the letter's
            // position picks its character: 'n' gives a newline.
            out += plain[simple - "\"'?\\abfnrtv"];
            ++p;
        } else if (c == 'x' && std::isxdigit(static_cast<unsigned char>(p[2])) &&
                   std::isxdigit(static_cast<unsigned char>(p[3]))) {
            const char hex[3] = {p[2], p[3], '\0'};
            const char byte = static_cast<char>(std::strtol(hex, nullptr, 16));
            if (byte)
                out += byte;
            else
                out += "\\0";
            // Skips 'x' and both digits; the loop's ++p then moves past the second digit.
            p += 3;
        } else {
            out += *p;
        }
    }
    return out;
}

// "Alice (work) <a@x>" gives name "Alice", comment "work" and email "a@x". Only the first bracket
// of each kind is kept, and blank text leaves all three empty.
void split_userid(const std::string& text, std::string* name, std::string* email, std::string* comment) {
    name->clear();
    email->clear();
    comment->clear();
    // The name runs from the first non-blank to the first top-level bracket.
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return;
    size_t end = text.find_first_of("<(", start);
    std::string n = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // When the text starts with a bracket, n is empty, and npos + 1 wraps to 0, so it stays empty.
    n.erase(n.find_last_not_of(" \t") + 1);
    *name = n;
    // The first top-level <...> and (...), nested brackets of the same kind counted.
    bool have_email = false, have_comment = false;
    for (size_t i = end; i != std::string::npos && i < text.size(); ++i) {
        const char open = text[i];
        if (open != '<' && open != '(') continue;
        const char close = open == '<' ? '>' : ')';
        int depth = 1;
        size_t j = i + 1;
        for (; j < text.size() && depth; ++j) {
            if (text[j] == open) depth++;
            if (text[j] == close) depth--;
        }
        // When the brackets balance, j is one past the closer, so j - 1 leaves it out: "<a<b>c>"
        // gives "a<b>c". An unclosed bracket takes the rest of the text.
        const std::string inner = text.substr(i + 1, (depth ? j : j - 1) - (i + 1));
        if (open == '<' && !have_email) {
            *email = inner;
            have_email = true;
        } else if (open == '(' && !have_comment) {
            *comment = inner;
            have_comment = true;
        }
        // The loop's ++i resumes just past the closing bracket, so brackets inside it are never
        // read as top-level ones.
        i = j - 1;
    }
}

// Keys left from an earlier listing are freed before a new run begins. "--" comes before the
// pattern, so a pattern starting with '-' is not read as an option, and a null pattern lists every
// key. keylist_active is set only once the spawn succeeds.
engine_error keylist_start(engine_ctx* ctx, const char* pattern, int secret_only) {
    engine_process* runner = nullptr;
    engine_error err = ctx_op_begin(ctx, &runner);
    if (err) return err;
    clear_listing(ctx);
    ctx->keys_listed = 0;
    ctx->result = new (std::nothrow) keylist_state;
    if (!ctx->result) return ctx_op_fail(ctx, GPGME_Out_Of_Core);
    // The key in progress is finished by the end of the colon stream only:
    // the status stream may end while colon lines are still to be read.
    err = runner_set_colon_handler(runner, keylist_colon_handler, ctx);
    if (err) return ctx_op_fail(ctx, err);
    runner_add_list_options(runner, ctx->list_options);
    runner_add_arg(runner, "--homedir");
    runner_add_arg(runner, engine_home_dir().c_str());
    for (const char* word : {"--with-colons", "--fixed-list-mode", "--with-fingerprint", "--with-fingerprint"})
        runner_add_arg(runner, word);
    if (ctx->keylist_mode & KEYLIST_NO_EXPENSIVE_TRUST_CHECKS) runner_add_arg(runner, "--no-expensive-trust-checks");
    if (ctx->keylist_mode & KEYLIST_WITH_KEY_DATA) runner_add_arg(runner, "--with-key-data");
    if (ctx->keylist_mode & KEYLIST_FAST) runner_add_arg(runner, "--fast-list-mode");
    if (ctx->keylist_mode & KEYLIST_SIGNATURES) runner_add_arg(runner, "-vvv");
    runner_add_arg(runner, secret_only ? "--list-secret-keys" : "-k");
    runner_add_arg(runner, "--");
    if (pattern) runner_add_arg(runner, pattern);
    err = ctx_op_spawn(ctx);
    if (!err) ctx->keylist_active = true;
    return err;
}

// Checks run in this order: cancel, then memory failure, then queued keys, so a cancel throws away
// keys already queued. A key returned carries the reference the queue held, and the caller now
// owns it.
engine_error keylist_next(engine_ctx* ctx, engine_key** key) {
    if (!ctx || !key) return GPGME_Invalid_Value;
    *key = nullptr;
    if (!ctx->keylist_active) return GPGME_No_Request;
    // A cancel counts even while listed keys are still queued.
    if (ctx->cancel.exchange(false)) ctx->canceled = true;
    if (ctx->key_queue.empty() && ctx->pending && !ctx->canceled) {
        ctx->key_ready = false;
        wait_on_condition(ctx, true, &ctx->key_ready);
        // The listing is over: finish the run as every operation does. Its
        // last keys may arrive while it ends.
        if (ctx->key_queue.empty() && !ctx->canceled) ctx_op_wait(ctx);
    }
    if (ctx->canceled) {
        keylist_end(ctx);
        return GPGME_Canceled;
    }
    if (ctx->out_of_core) {
        clear_listing(ctx);
        ctx->keylist_active = false;
        return GPGME_Out_Of_Core;
    }
    if (!ctx->key_queue.empty()) {
        *key = ctx->key_queue.front();
        ctx->key_queue.pop_front();
        // Clearing key_ready once the queue is empty makes the next call wait for a fresh key.
        if (ctx->key_queue.empty()) ctx->key_ready = false;
        return GPGME_No_Error;
    }
    ctx->keylist_active = false;
    // An engine that was killed (time-out, crash) gave a short list.
    if (ctx->timed_out || ctx->exit_code > 2) return GPGME_Internal_GPG_Problem;
    const engine_error transport = runner_data_error(ctx->runner);
    return transport ? transport : GPGME_EOF;
}

// Returns success without doing anything when no listing is active, so calling it twice is
// harmless.
engine_error keylist_end(engine_ctx* ctx) {
    if (!ctx) return GPGME_Invalid_Value;
    if (!ctx->keylist_active) return GPGME_No_Error;
    ctx_end_run(ctx);
    clear_listing(ctx);
    ctx->keylist_active = false;
    return GPGME_No_Error;
}

// Uses a context of its own with a time-out. on_key gets each key with the reference keylist_next
// handed over, and it is not released here. The end of the listing maps to success, and any other
// error stops the loop and is returned.
engine_error keylist_each(const char* pattern, int secret_only, const std::function<void(engine_key*)>& on_key) {
    engine_ctx* ctx = nullptr;
    engine_error err = ctx_new(&ctx);
    if (!err) {
        ctx_set_timeout(ctx, true, 30);
        err = keylist_start(ctx, pattern, secret_only);
    }
    engine_key* key = nullptr;
    while (!err && (err = keylist_next(ctx, &key)) == GPGME_No_Error) on_key(key);
    ctx_release(ctx);
    return err == GPGME_EOF ? GPGME_No_Error : err;
}

namespace {

// The next whole line of data, however long: a piece cut off a long user id
// must never be read as a record of its own. False at the end of the data.
bool read_whole_line(engine_data* data, std::string* line) {
    line->clear();
    char buffer[384];
    for (;;) {
        const size_t n = data_read_line(data, buffer, sizeof buffer);
        line->append(buffer, n);
        // A read shorter than the buffer minus one, or one ending in a newline, ends the line; a
        // full buffer with no newline means the line goes on. Returns false only when nothing was
        // read.
        if (n + 1 < sizeof buffer || buffer[n - 1] == '\n') return !line->empty();
    }
}

}  // namespace

// Returns 0 with a key when a following pub or sec line starts the next key; that line is kept in
// pending for the next call. Returns -1 for a null argument, a failed allocation or the end of the
// data, and *key then holds any key built so far. Lines before the first key are skipped.
int colon_text_next_key(engine_data* data, std::string* pending, engine_key** key) {
    if (!data || !pending || !key) return -1;
    *key = nullptr;
    for (;;) {
        std::string line;
        if (!pending->empty()) {
            line.swap(*pending);
        } else if (!read_whole_line(data, &line)) {
            break;
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const std::vector<std::string> f = split_fields(line.c_str());
        const std::string& type = f[0];
        if (type == "pub" || type == "sec") {
            if (*key) {
                *pending = line;  // the next key starts here
                return 0;
            }
            // Only 'r', 'e' and 'd' are read here. Length and algorithm are taken without range
            // checks, and the key id is cut to 16 characters.
            if ((type == "sec" ? key_new_secret(key) : key_new(key)) != GPGME_No_Error) return -1;
            engine_subkey& k = (*key)->keys[0];
            for (char c : field(f, 2)) {
                if (c == 'r') k.revoked = (*key)->revoked = true;
                if (c == 'e') k.expired = (*key)->expired = true;
                if (c == 'd') k.disabled = (*key)->disabled = true;
            }
            k.length = static_cast<int>(number(field(f, 3)));
            k.algo = static_cast<int>(number(field(f, 4)));
            k.keyid = field(f, 5).substr(0, 16);
            k.created = number(field(f, 6));
            const std::string& uid = field(f, 10);
            // A user id on the key line is taken unless it contains '[' or ']'; a later uid line
            // is used only when the key still has none.
            if (!uid.empty() && uid.find_first_of("[]") == std::string::npos) {
                engine_userid u;
                u.text = unescape_colon_text(uid.c_str());
                split_userid(u.text, &u.name, &u.email, &u.comment);
                (*key)->uids.push_back(std::move(u));
            }
        } else if (*key && (type == "sub" || type == "ssb")) {
            engine_subkey k;
            k.secret = type == "ssb";
            for (char c : field(f, 2)) {
                if (c == 'r') k.revoked = true;
                if (c == 'e') k.expired = true;
            }
            k.length = static_cast<int>(number(field(f, 3)));
            k.algo = static_cast<int>(number(field(f, 4)));
            k.keyid = field(f, 5).substr(0, 16);
            k.created = number(field(f, 6));
            (*key)->keys.push_back(std::move(k));
        } else if (*key && type == "uid" && (*key)->uids.empty()) {
            engine_userid u;
            u.text = unescape_colon_text(field(f, 10).c_str());
            split_userid(u.text, &u.name, &u.email, &u.comment);
            (*key)->uids.push_back(std::move(u));
        }
    }
    return -1;
}
