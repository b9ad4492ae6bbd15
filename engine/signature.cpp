/*
 * Builds and queries the reference-counted lists of signature records that verification and
 * decryption report. signature_lines_take turns each signature status line into a new record or
 * into an update of the current one. signature_lines_complete then copies the collected notation
 * into every record, and signature_keys_attach may look up signer keys afterwards. The accessors
 * read one record or walk its next links.
 */
#include "signature.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <vector>

#include "context.h"
#include "key.h"
#include "keycache.h"
#include "keylist.h"
#include "status.h"

// Returns nullptr when allocation fails; start_record turns that into std::bad_alloc.
engine_signature* signature_new() { return new (std::nothrow) engine_signature; }

void signature_ref(engine_signature* sig) {
    if (sig) sig->refs.fetch_add(1);
}

void signature_release(engine_signature* sig) {
    // Iterative, so a long list cannot exhaust the stack.
    while (sig && sig->refs.fetch_sub(1) == 1) {
        engine_signature* next = sig->next;
        key_release(sig->key);
        delete sig;
        sig = next;
    }
}

const char* signature_text_attr(const engine_signature* sig, int what) {
    if (!sig) return nullptr;
    switch (what) {
    case SIG_ATTR_KEYID:
        // A 40-character fingerprint yields its last 16 characters (offset 24); ids of any other
        // length come back whole.
        return sig->keyid.size() == 40 ? sig->keyid.c_str() + 24 : sig->keyid.c_str();
    case SIG_ATTR_USERID: return sig->uid.c_str();
    case SIG_ATTR_FILE: return sig->file_name.empty() ? nullptr : sig->file_name.c_str();
    case SIG_ATTR_NOTATION: return sig->notation.empty() ? nullptr : sig->notation.c_str();
    case SIG_ATTR_POLICY_URL: return sig->policy_url.empty() ? nullptr : sig->policy_url.c_str();
    case SIG_ATTR_SUBPACKET: return sig->subpacket.empty() ? nullptr : sig->subpacket.c_str();
    default: return nullptr;
    }
}

unsigned long signature_number_attr(const engine_signature* sig, int what) {
    if (!sig) return 0;
    switch (what) {
    case SIG_ATTR_KEYID: {
        const size_t n = sig->keyid.size();
        if (n != 40 && n != 16) return 0;
        // The last 8 hexadecimal digits, e.g. "0123456789ABCDEF" gives 0x89ABCDEF; lengths other
        // than 16 or 40 give 0.
        return std::strtoul(sig->keyid.c_str() + n - 8, nullptr, 16);
    }
    case SIG_ATTR_ALGO: return static_cast<unsigned long>(sig->pubkey_algo);
    case SIG_ATTR_CREATED: return sig->created > 0 ? static_cast<unsigned long>(sig->created) : 0;
    case SIG_ATTR_EXPIRED: return sig->expired;
    case SIG_ATTR_EXPIRES: return sig->expires > 0 ? static_cast<unsigned long>(sig->expires) : 0;
    case SIG_ATTR_VALIDITY: return static_cast<unsigned long>(sig->trust);
    case SIG_ATTR_STATUS: return static_cast<unsigned long>(sig->status);
    case SIG_ATTR_COUNT: {
        unsigned long n = 0;
        // Counts from sig to the end of the list, not from its head.
        for (const engine_signature* s = sig; s; s = s->next) ++n;
        return n;
    }
    default: return 0;
    }
}

engine_key* signature_key(const engine_signature* sig) { return sig ? sig->key : nullptr; }

engine_signature* signature_at(engine_signature* sig, int index) {
    for (int i = 0; sig && i < index; ++i) sig = sig->next;
    // A negative index gives nullptr; an index past the end also gives nullptr, because the walk
    // stops at the null link.
    return index >= 0 ? sig : nullptr;
}

namespace {

std::vector<std::string> words(const char* text) {
    std::vector<std::string> w;
    std::istringstream in(text);
    std::string s;
    while (in >> s) w.push_back(s);
    return w;
}

// "KEYID Some User" gives "Some User"; text without a blank gives an empty string.
std::string rest_after_first_word(const char* args) {
    const char* blank = std::strchr(args, ' ');
    return blank ? std::string(blank + 1) : std::string();
}

// The new record becomes current, so the lines that follow update it; in line order it is appended
// after a walk to the tail.
engine_signature* start_record(signature_lines* lines) {
    engine_signature* s = signature_new();
    if (!s) throw std::bad_alloc();
    s->file_name = lines->file_name;
    if (lines->newest_first) {
        s->next = lines->first;
        lines->first = s;
    } else {
        engine_signature** tail = &lines->first;
        while (*tail) tail = &(*tail)->next;
        *tail = s;
    }
    lines->current = s;
    return s;
}

int status_of_start(int code) {
    switch (code) {
    case STATUS_GOODSIG: return SIG_STATUS_GOOD;
    case STATUS_BADSIG: return SIG_STATUS_BAD;
    case STATUS_EXPSIG: return SIG_STATUS_EXPIRED;
    case STATUS_EXPKEYSIG: return SIG_STATUS_EXPIRED_KEY;
    case STATUS_REVKEYSIG: return SIG_STATUS_REVOKED_KEY;
    default: return 0;
    }
}

// At least 16 characters, all of them hexadecimal digits.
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
    // Too short is an error; a non-hexadecimal id only leaves the record without a key.
    if (keyid.size() < 16) return GPGME_Invalid_Key;
    if (!hex_keyid(keyid)) return GPGME_No_Error;
    if (ctx->keycache) {
        auto* cache = static_cast<key_cache*>(ctx->keycache);
        if (key_cache_find_keyid(cache, keyid.c_str(), 0, key) == GPGME_No_Error) key_ref(*key);
        return GPGME_No_Error;
    }
    // A failed lookup only leaves the record without a key.
    keylist_each(("0x" + keyid).c_str(), 0, [key](engine_key* found) {
        // The first match is kept with its reference; later matches are released.
        if (!*key)
            *key = found;
        else
            key_release(found);
    });
    return GPGME_No_Error;
}

}  // namespace

bool signature_lines_take(signature_lines* lines, int code, const char* args) {
    engine_signature* current = lines->current;
    const std::vector<std::string> w = words(args);
    switch (code) {
    case STATUS_GOODSIG:
    case STATUS_BADSIG:
    case STATUS_EXPSIG:
    case STATUS_EXPKEYSIG:
    case STATUS_REVKEYSIG: {
        engine_signature* s = start_record(lines);
        s->status = status_of_start(code);
        s->expired = code == STATUS_EXPSIG;
        // The id is cut to at most 40 characters; uid is whatever follows the first blank.
        s->keyid = w.empty() ? "" : w[0].substr(0, 40);
        s->uid = rest_after_first_word(args);
        return true;
    }
    case STATUS_ERRSIG: {
        engine_signature* s = start_record(lines);
        s->status = SIG_STATUS_ERROR;
        if (w.size() > 0) s->keyid = w[0].substr(0, 40);
        if (w.size() > 1) s->pubkey_algo = std::atoi(w[1].c_str());
        if (w.size() > 2) s->hash_algo = std::atoi(w[2].c_str());
        if (w.size() > 3) s->sig_class = static_cast<int>(std::strtol(w[3].c_str(), nullptr, 16));
        if (w.size() > 4) s->created = std::atol(w[4].c_str());
        // A sixth field of "9" marks the public key as missing.
        if (w.size() > 5 && w[5] == "9") s->status = SIG_STATUS_NO_PUBKEY;
        return true;
    }
    case STATUS_NO_PUBKEY:
        // Lines before any record has started are accepted but change nothing.
        if (current) current->status = SIG_STATUS_NO_PUBKEY;
        return true;
    case STATUS_VALIDSIG:
        if (current) {
            if (w.size() > 0) current->keyid = w[0].substr(0, 41);
            if (w.size() > 2) current->created = std::atol(w[2].c_str());
            if (w.size() > 3) current->expires = std::atol(w[3].c_str());
        }
        return true;
    case STATUS_TRUST_UNDEFINED:
    case STATUS_TRUST_NEVER:
    case STATUS_TRUST_MARGINAL:
    case STATUS_TRUST_FULLY:
    case STATUS_TRUST_ULTIMATE:
        // Relies on TRUST_UNDEFINED to TRUST_ULTIMATE being consecutive codes (11..15), giving
        // 1..5.
        if (current) current->trust = code - STATUS_TRUST_UNDEFINED + 1;
        return true;
    case STATUS_NOTATION_NAME:
        // The notation is collected on lines, not on a record, as name "=" data; completion copies
        // it into every record.
        lines->notation += args;
        lines->notation += '=';
        return true;
    case STATUS_NOTATION_DATA:
        // A '%' and the two characters after it become one blank, e.g. "a%20b" gives "a b".
        for (const char* p = args; *p; ++p) {
            if (*p == '%') {
                lines->notation += ' ';
                // The two characters after it go with it; stop at the end.
                for (int skip = 0; skip < 2 && p[1]; ++skip) ++p;
            } else {
                lines->notation += *p;
            }
        }
        return true;
    case STATUS_POLICY_URL:
        if (current) current->policy_url = args;
        return true;
    case STATUS_SIG_SUBPACKET:
        if (current) {
            // "type flags length data": length bytes of the data.
            const char* p = args;
            // Skips three blanks to reach the data, e.g. "1 0 5 hello world" gives "hello world",
            // which length 5 then cuts to "hello".
            for (int i = 0; i < 3 && p; ++i) {
                p = std::strchr(p, ' ');
                if (p) ++p;
            }
            if (p && w.size() >= 3) {
                const size_t length = std::strtoul(w[2].c_str(), nullptr, 10);
                current->subpacket.assign(p, std::min(length, std::strlen(p)));
            }
        }
        return true;
    default: return false;
    }
}

engine_error signature_lines_complete(signature_lines* lines) {
    for (engine_signature* s = lines->first; s; s = s->next) {
        try {
            // On failure the records before this one keep their copy.
            s->notation = lines->notation;
        } catch (const std::bad_alloc&) {
            return GPGME_Out_Of_Core;
        }
    }
    return GPGME_No_Error;
}

engine_error signature_keys_attach(engine_signature* first, const engine_ctx* ctx) {
    engine_error result = GPGME_No_Error;
    for (engine_signature* s = first; s; s = s->next)
        if (s->status != SIG_STATUS_NO_PUBKEY && !s->key) result = find_signer(ctx, s->keyid, &s->key);
    return result;
}
