#include "verify.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <vector>

#include "keycache.h"
#include "keylist.h"
#include "opcommon.h"
#include "status.h"

namespace {

struct verify_entry {
    int status = 0;
    std::string keyid, uid;
    long created = 0, expires = 0;
    bool expired = false;
    int trust = 0;
    int pubkey_algo = 0, hash_algo = 0, sig_class = 0;
    std::string policy_url, file_name, subpacket;
    bool filled = false;
};

struct verify_result : op_result {
    std::vector<verify_entry> entries;  // newest first
    std::string notation;
    std::string current_file;
};

std::vector<std::string> words(const char* text) {
    std::vector<std::string> w;
    std::istringstream in(text);
    std::string s;
    while (in >> s) w.push_back(s);
    return w;
}

std::string rest_after_first_word(const char* args) {
    const char* blank = std::strchr(args, ' ');
    return blank ? std::string(blank + 1) : std::string();
}

// The entry a signature line fills: a new one unless the newest is unused.
verify_entry& new_entry(verify_result* r) {
    if (r->entries.empty() || r->entries.front().filled) r->entries.insert(r->entries.begin(), verify_entry{});
    verify_entry& e = r->entries.front();
    e.filled = true;
    e.file_name = r->current_file;
    return e;
}

verify_entry* current(verify_result* r) { return r->entries.empty() ? nullptr : &r->entries.front(); }

void verify_status(void* value, int code, char* args) {
    auto* ctx = static_cast<engine_ctx*>(value);
    if (ctx->out_of_core) return;
    verify_result* r = result_record<verify_result>(ctx, RESULT_VERIFY);
    if (!r) return;
    try {
        const std::vector<std::string> w = words(args);
        switch (code) {
        case STATUS_GOODSIG:
        case STATUS_BADSIG:
        case STATUS_EXPKEYSIG:
        case STATUS_REVKEYSIG: {
            verify_entry& e = new_entry(r);
            e.status = code == STATUS_GOODSIG ? SIG_STATUS_GOOD
                       : code == STATUS_BADSIG ? SIG_STATUS_BAD
                       : code == STATUS_EXPKEYSIG ? SIG_STATUS_EXPIRED_KEY
                                                  : SIG_STATUS_REVOKED_KEY;
            e.keyid = w.empty() ? "" : w[0].substr(0, 40);
            e.uid = rest_after_first_word(args);
            break;
        }
        case STATUS_ERRSIG: {
            verify_entry& e = new_entry(r);
            e.status = SIG_STATUS_ERROR;
            if (w.size() > 0) e.keyid = w[0].substr(0, 40);
            if (w.size() > 1) e.pubkey_algo = std::atoi(w[1].c_str());
            if (w.size() > 2) e.hash_algo = std::atoi(w[2].c_str());
            if (w.size() > 3) e.sig_class = static_cast<int>(std::strtol(w[3].c_str(), nullptr, 16));
            if (w.size() > 4) e.created = std::atol(w[4].c_str());
            if (w.size() > 5 && w[5] == "9") e.status = SIG_STATUS_NO_PUBKEY;
            break;
        }
        case STATUS_NO_PUBKEY:
            if (verify_entry* e = current(r)) e->status = SIG_STATUS_NO_PUBKEY;
            break;
        case STATUS_VALIDSIG:
            if (verify_entry* e = current(r)) {
                if (w.size() > 0) e->keyid = w[0].substr(0, 41);
                if (w.size() > 2) e->created = std::atol(w[2].c_str());
                if (w.size() > 3) e->expires = std::atol(w[3].c_str());
            }
            break;
        case STATUS_TRUST_UNDEFINED:
        case STATUS_TRUST_NEVER:
        case STATUS_TRUST_MARGINAL:
        case STATUS_TRUST_FULLY:
        case STATUS_TRUST_ULTIMATE:
            if (verify_entry* e = current(r)) e->trust = code - STATUS_TRUST_UNDEFINED + 1;
            break;
        case STATUS_EXPSIG:
            if (verify_entry* e = current(r)) e->expired = true;
            break;
        case STATUS_FILE_START:
            if (args[0] == '1') r->current_file = after_type(args);
            break;
        case STATUS_NOTATION_NAME:
            r->notation += args;
            r->notation += '=';
            break;
        case STATUS_NOTATION_DATA:
            for (const char* p = args; *p; ++p) {
                if (*p == '%') {
                    r->notation += ' ';
                    // The two characters after it go with it; stop at the end.
                    for (int skip = 0; skip < 2 && p[1]; ++skip) ++p;
                } else {
                    r->notation += *p;
                }
            }
            break;
        case STATUS_POLICY_URL:
            if (verify_entry* e = current(r)) e->policy_url = args;
            break;
        case STATUS_SIG_SUBPACKET:
            if (verify_entry* e = current(r)) {
                // "type flags length data": length bytes of the data.
                const char* p = args;
                for (int i = 0; i < 3 && p; ++i) {
                    p = std::strchr(p, ' ');
                    if (p) ++p;
                }
                if (p && w.size() >= 3) {
                    const size_t length = std::strtoul(w[2].c_str(), nullptr, 10);
                    e->subpacket.assign(p, std::min(length, std::strlen(p)));
                }
            }
            break;
        default: break;
        }
    } catch (const std::bad_alloc&) {
        ctx->out_of_core = true;
    }
}

// The creation time of a signature the engine calls bad, from its packet
// listing: the line "\tversion 4, created 1797120262, md5len 0, ..." of the
// first signature packet (a clear-signed text lists its text first).
long bad_signature_time(engine_data* sig) {
    engine_ctx* ctx = nullptr;
    engine_data* out = nullptr;
    long created = 0;
    if (ctx_new(&ctx) || data_new(&out)) {
        ctx_release(ctx);
        return 0;
    }
    engine_process* runner = nullptr;
    data_rewind(sig);
    if (!ctx_op_begin(ctx, &runner)) {
        add_home(runner);
        runner_add_arg(runner, "--list-packets");
        data_path path;
        path.dash_output = true;
        if (add_data_path(runner, ctx, sig, out, path) == GPGME_No_Error && ctx_op_spawn(ctx) == GPGME_No_Error) {
            ctx_op_wait(ctx);
            std::istringstream lines(out->len ? std::string(out->data, out->len) : std::string());
            std::string line;
            bool in_signature = false;
            while (std::getline(lines, line)) {
                if (line.rfind(":signature packet:", 0) == 0) {
                    in_signature = true;
                    continue;
                }
                const size_t at = line.find(", created ");
                if (in_signature && line.find("version") != std::string::npos && at != std::string::npos) {
                    created = std::atol(line.c_str() + at + 10);
                    break;
                }
            }
        } else {
            ctx_op_fail(ctx, GPGME_General_Error);
        }
    }
    data_release(out);
    ctx_release(ctx);
    return created;
}

bool hex_keyid(const std::string& id) {
    if (id.size() < 16) return false;
    for (char c : id)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The signer's key (a reference for the record), looked up by its key id
// only: in the context's key cache when it has one, else by a listing.
engine_error find_signer(const engine_ctx* ctx, const std::string& keyid, engine_key** key) {
    *key = nullptr;
    if (keyid.size() < 16) return GPGME_Invalid_Key;
    if (!hex_keyid(keyid)) return GPGME_No_Error;
    if (ctx->keycache) {
        auto* cache = static_cast<key_cache*>(ctx->keycache);
        if (key_cache_find_keyid(cache, keyid.c_str(), 0, key) == GPGME_No_Error) key_ref(*key);
        return GPGME_No_Error;
    }
    engine_ctx* list = nullptr;
    if (ctx_new(&list)) return GPGME_Out_Of_Core;
    ctx_set_timeout(list, true, 30);
    const std::string pattern = "0x" + keyid;
    engine_error err = keylist_start(list, pattern.c_str(), 0);
    engine_key* found = nullptr;
    while (!err && keylist_next(list, &found) == GPGME_No_Error) {
        if (!*key)
            *key = found;
        else
            key_release(found);
    }
    ctx_release(list);
    return GPGME_No_Error;
}

// Turns the entries into records, newest first, and finds their signers.
engine_error build_records(engine_ctx* ctx, verify_result* r, engine_signature** out) {
    engine_error result = GPGME_No_Error;
    engine_signature* head = nullptr;
    engine_signature** tail = &head;
    for (const verify_entry& e : r->entries) {
        engine_signature* s = signature_new();
        if (!s) {
            signature_release(head);
            return GPGME_Out_Of_Core;
        }
        s->status = e.status;
        s->keyid = e.keyid;
        s->uid = e.uid;
        s->created = e.created;
        s->expires = e.expires;
        s->expired = e.expired;
        s->trust = e.trust;
        s->pubkey_algo = e.pubkey_algo;
        s->hash_algo = e.hash_algo;
        s->sig_class = e.sig_class;
        s->notation = r->notation;
        s->policy_url = e.policy_url;
        s->file_name = e.file_name;
        s->subpacket = e.subpacket;
        if (e.status != SIG_STATUS_NO_PUBKEY) result = find_signer(ctx, e.keyid, &s->key);
        *tail = s;
        tail = &s->next;
    }
    *out = head;
    return result;
}

engine_error finish_verify(engine_ctx* ctx, engine_data* sig_data, const char* sig_file,
                           engine_signature** signatures, engine_error transport) {
    if (ctx->result && ctx->result->type != RESULT_VERIFY) return GPGME_General_Error;
    if (ctx->out_of_core) return GPGME_Out_Of_Core;
    auto* r = static_cast<verify_result*>(ctx->result);
    if (!r) return transport ? transport : (ctx->exit_code ? GPGME_Internal_GPG_Problem : GPGME_No_Data);
    data_release(ctx->notation);
    ctx->notation = nullptr;
    if (!r->notation.empty() && data_new_from_mem(&ctx->notation, r->notation.data(), r->notation.size(), true))
        return GPGME_Out_Of_Core;
    bool all_bad = !r->entries.empty();
    for (const auto& e : r->entries) all_bad = all_bad && e.status == SIG_STATUS_BAD;
    if (all_bad) {
        engine_data* from_file = nullptr;
        if (!sig_data && sig_file) data_new_from_file(&from_file, sig_file);
        engine_data* source = sig_data ? sig_data : from_file;
        if (source) r->entries.front().created = bad_signature_time(source);
        data_release(from_file);
    }
    const engine_error err = build_records(ctx, r, signatures);
    return err ? err : transport;
}

const char* detached_name_answer(void* value, int code, const char* keyword) {
    auto* ctx = static_cast<engine_ctx*>(value);
    if (code == STATUS_GET_LINE && keyword && !std::strcmp(keyword, "detached_signature.filename"))
        return ctx->detached_sig_name.c_str();
    return nullptr;
}

}  // namespace

engine_error op_verify(engine_ctx* ctx, engine_data* sig, engine_data* signed_text,
                       engine_signature** signatures) {
    if (!ctx || !signatures) return GPGME_Invalid_Value;
    *signatures = nullptr;
    if (!sig || data_kind(sig) == DATA_KIND_NONE) return GPGME_No_Data;
    if (signed_text && data_kind(signed_text) == DATA_KIND_NONE) return GPGME_No_Data;
    engine_process* runner = nullptr;
    engine_error err = op_start(ctx, verify_status, &runner);
    if (err) return err;
    add_home(runner);
    runner_add_arg(runner, "--verify");
    runner_add_arg(runner, "--");
    data_set_mode(sig, DATA_MODE_OUT);
    runner_add_data(runner, sig, -1);
    if (signed_text) {
        runner_add_arg(runner, "-");
        data_set_mode(signed_text, DATA_MODE_OUT);
        runner_add_data(runner, signed_text, 0);
    }
    return op_run(ctx, nullptr, [&](engine_error transport) {
        return finish_verify(ctx, sig, nullptr, signatures, transport);
    });
}

engine_error op_verify_file(engine_ctx* ctx, int mode, const char* file, const char* data_name,
                            engine_signature** signatures) {
    if (!ctx || !signatures || !file || !*file) return GPGME_Invalid_Value;
    *signatures = nullptr;
    if (mode == VERIFY_DETACHED && !(data_name && *data_name)) return GPGME_Invalid_Value;
    engine_process* runner = nullptr;
    engine_error err = op_start(ctx, verify_status, &runner);
    if (err) return err;
    ctx->detached_sig_name = mode == VERIFY_DETACHED ? data_name : "";
    err = runner_set_command_handler(runner, detached_name_answer, ctx);
    if (err) return fail_start(ctx, err);
    add_home(runner);
    runner_add_arg(runner, "--yes");
    if (ctx->flags & CTX_FLAG_MULTI_FILES)
        runner_add_arg(runner, "--verify-files");
    else if (mode != VERIFY_DETACHED)
        runner_add_arg(runner, "--verify");
    runner_add_file(runner, file);
    return op_run(ctx, nullptr, [&](engine_error transport) {
        return finish_verify(ctx, nullptr, file, signatures, transport);
    });
}
