/*
 * Builds, shares and queries key records. key_new gives a record with one reference and one empty
 * primary subkey; key_ref and key_release count references atomically, and the last release
 * deletes the record. key_text_attr and key_number_attr answer by attribute code and apply the
 * same index to each of the record's lists (subkeys, user ids, signatures, revokers, data
 * entries), so which list the index counts depends on the code asked for. engine_name turns
 * algorithm, trust, cipher, number and date values into display text.
 */
#include "key.h"

#include <time.h>

#include <cstdio>
#include <new>

#include "debug.h"

// If either the record or its primary subkey cannot be allocated, the result is GPGME_Out_Of_Core
// with *key left nullptr. On success the record holds exactly one subkey and one reference.
engine_error key_new(engine_key** key) {
    if (!key) return GPGME_Invalid_Value;
    *key = new (std::nothrow) engine_key;
    if (!*key) return GPGME_Out_Of_Core;
    try {
        (*key)->keys.emplace_back();  // the primary key
    } catch (const std::bad_alloc&) {
        delete *key;
        *key = nullptr;
        return GPGME_Out_Of_Core;
    }
    return GPGME_No_Error;
}

// Both the record and its primary subkey are marked secret; a failure of key_new is passed on
// unchanged.
engine_error key_new_secret(engine_key** key) {
    const engine_error err = key_new(key);
    if (!err) {
        (*key)->secret = true;
        (*key)->keys[0].secret = true;
    }
    return err;
}

// Returns nullptr for a null keyid or a failed allocation. A longer id keeps only its first 16
// characters and a shorter one is kept whole; a 40-character fingerprint, for example, keeps its
// leading 16.
engine_key* key_from_keyid(const char* keyid) {
    engine_key* key = nullptr;
    if (!keyid || key_new(&key)) return nullptr;
    key->keys[0].keyid = std::string(keyid).substr(0, 16);
    return key;
}

void key_ref(engine_key* key) {
    // A null key is reported through debug_assert_failed and otherwise ignored.
    if (!key) {
        debug_assert_failed(__FILE__, __LINE__, "key");
        return;
    }
    key->refs.fetch_add(1);
}

void key_release(engine_key* key) {
    if (!key) return;
    // fetch_sub returns the count before the decrement, so only the call that takes it from 1 to 0
    // deletes the record.
    if (key->refs.fetch_sub(1) == 1) delete key;
}

namespace {

// Returns nullptr for a negative index or one past the end, and every attribute reader takes that
// as absent.
template <typename T>
const T* at(const std::vector<T>& v, int index) {
    return index >= 0 && static_cast<size_t>(index) < v.size() ? &v[static_cast<size_t>(index)] : nullptr;
}

// An empty string counts as absent, so callers get nullptr rather than "".
const char* text_or_null(const std::string* s) { return s && !s->empty() ? s->c_str() : nullptr; }

const char* validity_letter(int validity) {
    static const char* const letters[] = {"?", "q", "n", "m", "f", "u"};
    // Validity 0 to 5 indexes the table, so 4 gives "f"; any other value gives nullptr.
    return validity >= 0 && validity <= 5 ? letters[validity] : nullptr;
}

const char* algorithm_name(int algo) {
    if (algo >= 0 && algo <= 3) return "RSA";
    if (algo == 16 || algo == 20) return "ElG";
    if (algo == 17) return "DSA";
    return "Unknown";
}

const char* capability_letters(const engine_subkey& k) {
    static const char* const combos[] = {"", "e", "s", "es", "c", "ec", "sc", "esc"};
    // Encrypt, sign and certify are bits 1, 2 and 4 of the table index: sign plus certify is 6 and
    // gives "sc". can_authenticate is not shown.
    return combos[(k.can_encrypt ? 1 : 0) | (k.can_sign ? 2 : 0) | (k.can_certify ? 4 : 0)];
}

}  // namespace

// The returned text points into the record's own strings or into static literals, so it is valid
// only while the key lives and that field is unchanged. User id fields return their text even when
// it is empty, while ids, fingerprints and card serials go through text_or_null. out is written
// only for the photo.
const char* key_text_attr(const engine_key* key, int what, size_t* out, int index) {
    if (!key) return nullptr;
    const engine_subkey* sub = at(key->keys, index);
    const engine_userid* uid = at(key->uids, index);
    const engine_keysig* sig = at(key->sigs, index);
    switch (what) {
    case KEY_ATTR_KEYID: return sub ? text_or_null(&sub->keyid) : nullptr;
    case KEY_ATTR_FPR: return sub ? text_or_null(&sub->fpr) : nullptr;
    case KEY_ATTR_ALGO: return sub ? algorithm_name(sub->algo) : nullptr;
    case 9: return "[fixme]";
    case KEY_ATTR_USERID: return uid ? uid->text.c_str() : nullptr;
    case KEY_ATTR_NAME: return uid ? uid->name.c_str() : nullptr;
    case KEY_ATTR_EMAIL: return uid ? uid->email.c_str() : nullptr;
    case KEY_ATTR_COMMENT: return uid ? uid->comment.c_str() : nullptr;
    case KEY_ATTR_VALIDITY: return uid ? validity_letter(uid->validity) : nullptr;
    case KEY_ATTR_IS_SECRET: return key->secret ? "1" : nullptr;
    case KEY_ATTR_KEY_ULTIMATE: return key->ultimate ? "1" : nullptr;
    case KEY_ATTR_REVKEY_FPR: {
        const engine_revoker* r = at(key->revokers, index);
        return r ? r->fpr.c_str() : nullptr;
    }
    // The photo and the preferred ciphers ignore index. The photo is binary, so its length comes
    // back through out.
    case KEY_ATTR_PHOTO:
        if (key->photo.empty()) return nullptr;
        if (out) *out = key->photo.size();
        return key->photo.data();
    case KEY_ATTR_PKD_DATA: {
        const engine_pkd* p = at(key->pkd, index);
        return p ? p->data.c_str() : nullptr;
    }
    case KEY_ATTR_KEY_CAPS: return sub ? capability_letters(*sub) : nullptr;
    case KEY_ATTR_KEY_SYMPREFS: return text_or_null(&key->pref_ciphers);
    case KEY_ATTR_KEY_CARDNO: return sub ? text_or_null(&sub->card_serial) : nullptr;
    case KEY_ATTR_SIG_KEYID: return sig ? sig->keyid.c_str() : nullptr;
    case KEY_ATTR_SIG_ISSUER: return sig ? sig->uid.c_str() : nullptr;
    case KEY_ATTR_SIG_CLASS: return sig ? text_or_null(&sig->certified_uid) : nullptr;
    default: return nullptr;
    }
}

// The third parameter is unused. Times of zero or less read as 0, and flags come back as 0 or 1.
unsigned long key_number_attr(const engine_key* key, int what, void*, int index) {
    if (!key) return 0;
    const engine_subkey* sub = at(key->keys, index);
    const engine_userid* uid = at(key->uids, index);
    const engine_keysig* sig = at(key->sigs, index);
    switch (what) {
    case KEY_ATTR_ALGO: return sub ? static_cast<unsigned long>(sub->algo) : 0;
    case KEY_ATTR_LEN: return sub ? static_cast<unsigned long>(sub->length) : 0;
    case KEY_ATTR_CREATED: return sub && sub->created > 0 ? static_cast<unsigned long>(sub->created) : 0;
    case KEY_ATTR_EXPIRE: return sub && sub->expires > 0 ? static_cast<unsigned long>(sub->expires) : 0;
    case KEY_ATTR_OTRUST: return static_cast<unsigned long>(key->ownertrust);
    case KEY_ATTR_VALIDITY: return uid ? static_cast<unsigned long>(uid->validity) : 0;
    case KEY_ATTR_IS_SECRET: return key->secret;
    case KEY_ATTR_KEY_ULTIMATE: return key->ultimate;
    case KEY_ATTR_IS_PROTECTED: return key->protected_secret;
    case KEY_ATTR_REVKEY_ALGO: {
        const engine_revoker* r = at(key->revokers, index);
        return r ? static_cast<unsigned long>(r->algo) : 0;
    }
    case KEY_ATTR_CAN_ENCRYPT: return key->can_encrypt;
    case KEY_ATTR_CAN_SIGN: return key->can_sign;
    case KEY_ATTR_CAN_CERTIFY: return key->can_certify;
    case KEY_ATTR_CARD: return key->smartcard;
    case KEY_ATTR_PKD_HAS: return at(key->pkd, index) ? static_cast<unsigned long>(index) : 0;
    case KEY_ATTR_PKD_INDEX: {
        const engine_pkd* p = at(key->pkd, index);
        return p ? static_cast<unsigned long>(p->index) : 0;
    }
    case KEY_ATTR_KEY_REVOKED: return sub && sub->revoked;
    case KEY_ATTR_KEY_INVALID: return sub && sub->invalid;
    case KEY_ATTR_KEY_EXPIRED: return sub && sub->expired;
    case KEY_ATTR_KEY_DISABLED: return key->disabled;
    case KEY_ATTR_KEY_VALIDITY: return static_cast<unsigned long>(key->validity);
    // Usable means the subkey at index is neither revoked, expired nor invalid; the record's
    // disabled flag is not consulted.
    case KEY_ATTR_KEY_USABLE: return sub && !sub->revoked && !sub->expired && !sub->invalid;
    case KEY_ATTR_UID_REVOKED: return uid && uid->revoked;
    case KEY_ATTR_UID_INVALID: return uid && uid->invalid;
    case KEY_ATTR_UID_CREATED: return uid && uid->created > 0 ? static_cast<unsigned long>(uid->created) : 0;
    case KEY_ATTR_SIG_ALGO: return sig ? static_cast<unsigned long>(sig->algo) : 0;
    case KEY_ATTR_SIG_CREATED: return sig && sig->created > 0 ? static_cast<unsigned long>(sig->created) : 0;
    case KEY_ATTR_SIG_EXPIRES: return sig && sig->expires > 0 ? static_cast<unsigned long>(sig->expires) : 0;
    case KEY_ATTR_SIG_STATUS: return sig ? static_cast<unsigned long>(sig->status) : 0;
    case KEY_ATTR_SIG_CLASS: return sig ? static_cast<unsigned long>(sig->sig_class) : 0;
    case KEY_ATTR_SIG_FLAGS: return sig ? (sig->local ? 1u : 0u) | (sig->nonlocal ? 2u : 0u) : 0;
    default: return 0;
    }
}

int key_count(const engine_key* key, int what) {
    if (!key) return 0;
    switch (what) {
    // The codes match KEY_ATTR_KEYID, KEY_ATTR_USERID, KEY_ATTR_REVKEY_FPR and KEY_ATTR_SIG_KEYID;
    // any other code gives 0.
    case 1: return static_cast<int>(key->keys.size());
    case 10: return static_cast<int>(key->uids.size());
    case 24: return static_cast<int>(key->revokers.size());
    case 201: return static_cast<int>(key->sigs.size());
    default: return 0;
    }
}

// Most answers are static literals. Codes 5 and 6 format into a thread_local buffer, so their text
// stays valid only until the next call with that code on the same thread.
const char* engine_name(int what, long value) {
    switch (what) {
    case 3:
        if (value >= 0 && value <= 3) return "RSA";
        if (value == 16 || value == 20) return "ELG";
        if (value == 17) return "DSA";
        return "???";
    case 4:
        if (value >= 0 && value <= 3) return "R";
        if (value == 17) return "D";
        if (value == 20) return "G";
        return "?";
    case 5: {
        thread_local char number[24];
        std::snprintf(number, sizeof number, "%ld", value);
        return number;
    }
    case 6: {
        thread_local char date[32];
        const time_t t = static_cast<time_t>(value);
        struct tm tm;
        if (!localtime_r(&t, &tm)) return "?";
        // The date is given in the local time zone as a zero-padded year-month-day; value 0 in a
        // UTC zone gives "1970-01-01". The result is "?" when localtime_r fails.
        std::snprintf(date, sizeof date, "%.04d-%.02d-%.02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        return date;
    }
    case 14:
        // Either the number or its listing letter is accepted, so 4 and 'f' both give "Full".
        switch (value) {
        case 0: case '?': return "Unknown";
        case 1: case '-': case 'q': return "Undefined";
        case 2: case 'n': return "Never";
        case 3: case 'm': return "Marginal";
        case 4: case 'f': return "Full";
        case 5: case 'u': return "Ultimate";
        case 6: case 'r': return "Revoked";
        default: return "???";
        }
    case 105: {
        static const char* const ciphers[] = {"PLAINTEXT", "IDEA", "3DES", "CAST5", "BLOWFISH",
                                              "RESERVED", "RESERVED", "AES", "AES-192", "AES-256"};
        // Only values 0 to 9 index the cipher table; anything else gives "?".
        return value >= 0 && value <= 9 ? ciphers[value] : "?";
    }
    default: return "?";
    }
}
