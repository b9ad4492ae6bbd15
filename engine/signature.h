// Signature records handed to the application by verification and
// decryption. Reference counted; a record holds a reference to the next
// one of its list.
#pragma once

#include <atomic>
#include <string>

#include "error.h"

struct engine_ctx;
struct engine_key;

enum signature_status {
    SIG_STATUS_GOOD = 1,
    SIG_STATUS_BAD = 2,
    SIG_STATUS_NO_PUBKEY = 3,
    SIG_STATUS_ERROR = 5,
    SIG_STATUS_EXPIRED = 6,  // a good signature past its expiry (EXPSIG)
    SIG_STATUS_EXPIRED_KEY = 7,
    SIG_STATUS_REVOKED_KEY = 8,
};

struct engine_signature {
    std::atomic<int> refs{1};
    engine_signature* next = nullptr;
    int status = 0;
    std::string keyid;  // key id, or the fingerprint once VALIDSIG came
    std::string uid;
    long created = 0, expires = 0;
    bool expired = false;
    int trust = 0;  // 1 undefined .. 5 ultimate
    int pubkey_algo = 0, hash_algo = 0, sig_class = 0;
    std::string notation, policy_url, file_name, subpacket;
    engine_key* key = nullptr;  // the signer's key when found (one reference)
};

engine_signature* signature_new();
void signature_ref(engine_signature* sig);
// Drops a reference; the last one frees the record and releases the rest of
// its list.
void signature_release(engine_signature* sig);

// The signatures a verification or a decryption reports, built from their
// status lines the same way for both.
struct signature_lines {
    engine_signature* first = nullptr;  // the list (this holds a reference)
    engine_signature* current = nullptr;
    bool newest_first = false;  // else in line order
    std::string notation;
    std::string file_name;  // the file being verified or decrypted
    signature_lines() = default;
    signature_lines(const signature_lines&) = delete;
    signature_lines& operator=(const signature_lines&) = delete;
    ~signature_lines() { signature_release(first); }
};
// Takes a status line that belongs to a signature; false for other lines.
// May throw std::bad_alloc.
bool signature_lines_take(signature_lines* lines, int code, const char* args);
// Completes the records once the engine is done: each gets the notation.
engine_error signature_lines_complete(signature_lines* lines);
// Gives each record from first on without a key, unless its public key is
// missing, the signer's key from the context's key cache or else from the
// keyring (a listing: done only for records a caller takes). Returns the
// result of the last lookup (GPGME_Invalid_Key for a key id shorter than 16
// characters).
engine_error signature_keys_attach(engine_signature* first, const engine_ctx* ctx);

enum signature_attr {
    SIG_ATTR_KEYID = 1,
    SIG_ATTR_ALGO = 3,
    SIG_ATTR_CREATED = 6,
    SIG_ATTR_EXPIRED = 7,
    SIG_ATTR_EXPIRES = 8,
    SIG_ATTR_USERID = 10,
    SIG_ATTR_FILE = 11,
    SIG_ATTR_VALIDITY = 9,
    SIG_ATTR_STATUS = 14,
    SIG_ATTR_COUNT = 15,
    SIG_ATTR_NOTATION = 21,
    SIG_ATTR_POLICY_URL = 22,
    SIG_ATTR_SUBPACKET = 33,
};

// Text attributes: key id (the last 16 characters of a fingerprint), user
// id, file name, notation, policy URL, subpacket data. nullptr when absent.
const char* signature_text_attr(const engine_signature* sig, int what);
// Number attributes: the key id's last 8 hexadecimal digits, algorithm,
// created, expired, expires, trust, status, the number of records from this
// one on.
unsigned long signature_number_attr(const engine_signature* sig, int what);
// The signer's key (no new reference), or nullptr.
engine_key* signature_key(const engine_signature* sig);
// The record at position index of the list that starts at sig, or nullptr.
engine_signature* signature_at(engine_signature* sig, int index);
