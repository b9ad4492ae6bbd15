// Key records built from the engine's colon listing. Reference counted:
// created with one reference; the last key_release frees the record.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "error.h"

struct engine_subkey {
    bool revoked = false, expired = false, disabled = false, invalid = false;
    bool secret = false;
    bool can_encrypt = false, can_sign = false, can_certify = false, can_authenticate = false;
    int algo = 0;
    int length = 0;
    std::string keyid;  // 16 hexadecimal characters
    std::string fpr;
    long created = 0;
    long expires = 0;
    std::string card_serial;
};

struct engine_userid {
    int validity = 0;
    bool revoked = false, invalid = false;
    long created = 0;
    std::string text;  // escapes resolved
    std::string name, email, comment;
};

struct engine_keysig {
    int status = 0;  // 1 good, 2 bad, 3 no public key, 5 error
    int algo = 0;
    std::string keyid;
    long created = 0, expires = 0;
    std::string uid;  // the signer's user id
    int sig_class = 0;
    bool local = false, nonlocal = false;
    std::string certified_uid;  // for classes 0x10 to 0x13
};

struct engine_revoker {
    int algo = 0;
    std::string fpr;
};

struct engine_pkd {
    int index = 0;
    std::string data;
};

struct engine_key {
    std::atomic<int> refs{1};
    bool secret = false;
    int validity = 0;
    int ownertrust = 0;
    bool revoked = false, expired = false, disabled = false, invalid = false, ultimate = false;
    bool can_encrypt = false, can_sign = false, can_certify = false, cap_disabled = false;
    bool smartcard = false;
    bool protected_secret = false, card_stub = false;
    std::vector<engine_subkey> keys;  // keys[0] is the primary key
    std::vector<engine_userid> uids;
    std::vector<engine_keysig> sigs;
    std::vector<engine_pkd> pkd;
    std::string photo;
    std::vector<engine_revoker> revokers;
    std::string pref_ciphers;  // preferred symmetric algorithm numbers, one byte each
};

engine_error key_new(engine_key** key);
engine_error key_new_secret(engine_key** key);
// A bare key holding only the first 16 characters of keyid as its key id,
// used to name a key to the engine.
engine_key* key_from_keyid(const char* keyid);
void key_ref(engine_key* key);
void key_release(engine_key* key);

// Attribute codes of key_text_attr and key_number_attr.
enum key_attr {
    KEY_ATTR_KEYID = 1,
    KEY_ATTR_FPR = 2,
    KEY_ATTR_ALGO = 3,
    KEY_ATTR_LEN = 5,
    KEY_ATTR_CREATED = 6,
    KEY_ATTR_EXPIRE = 8,
    KEY_ATTR_OTRUST = 9,
    KEY_ATTR_USERID = 10,
    KEY_ATTR_NAME = 11,
    KEY_ATTR_EMAIL = 12,
    KEY_ATTR_COMMENT = 13,
    KEY_ATTR_VALIDITY = 14,
    KEY_ATTR_IS_SECRET = 17,
    KEY_ATTR_KEY_ULTIMATE = 18,
    KEY_ATTR_IS_PROTECTED = 19,
    KEY_ATTR_REVKEY_ALGO = 23,
    KEY_ATTR_REVKEY_FPR = 24,
    KEY_ATTR_PHOTO = 27,
    KEY_ATTR_CAN_ENCRYPT = 28,
    KEY_ATTR_CAN_SIGN = 29,
    KEY_ATTR_CAN_CERTIFY = 30,
    KEY_ATTR_CARD = 32,
    KEY_ATTR_PKD_HAS = 50,
    KEY_ATTR_PKD_INDEX = 51,
    KEY_ATTR_PKD_DATA = 52,
    KEY_ATTR_KEY_REVOKED = 100,
    KEY_ATTR_KEY_INVALID = 101,
    KEY_ATTR_KEY_EXPIRED = 102,
    KEY_ATTR_KEY_DISABLED = 103,
    KEY_ATTR_KEY_CAPS = 104,
    KEY_ATTR_KEY_SYMPREFS = 105,
    KEY_ATTR_KEY_VALIDITY = 106,
    KEY_ATTR_KEY_CARDNO = 107,
    KEY_ATTR_KEY_USABLE = 108,
    KEY_ATTR_UID_REVOKED = 150,
    KEY_ATTR_UID_INVALID = 151,
    KEY_ATTR_UID_CREATED = 154,
    KEY_ATTR_SIG_ALGO = 200,
    KEY_ATTR_SIG_KEYID = 201,
    KEY_ATTR_SIG_ISSUER = 202,
    KEY_ATTR_SIG_CREATED = 203,
    KEY_ATTR_SIG_EXPIRES = 204,
    KEY_ATTR_SIG_STATUS = 205,
    KEY_ATTR_SIG_CLASS = 206,
    KEY_ATTR_SIG_FLAGS = 207,
};

// Text of an attribute (valid while the key lives), nullptr when absent.
// out receives the length of binary attributes (the photo).
const char* key_text_attr(const engine_key* key, int what, size_t* out, int index);
// Number of an attribute, 0 when absent.
unsigned long key_number_attr(const engine_key* key, int what, void* out, int index);
// 1: keys (primary included), 10: user ids, 24: revokers, 201: signatures.
int key_count(const engine_key* key, int what);

// Display names of algorithms, trust levels, dates and ciphers.
const char* engine_name(int what, long value);

struct engine_ctx;

// The context's signer keys.
void signers_clear(engine_ctx* ctx);
void signers_add(engine_ctx* ctx, engine_key* key);
// A new reference to the seq-th signer (release it), or nullptr.
engine_key* signers_enum(const engine_ctx* ctx, int seq);
