// The texts that describe a key in the key list and the key dialogs, and
// the decoding of raw user ids for display. Every result is UTF-8.
#pragma once

#include <string>

struct engine_key;
struct key_cache;

// Display encodings of a user id, kept per key.
enum key_encoding : int {
    KEY_ENCODING_UTF8 = 1,
    KEY_ENCODING_GB = 2,
    KEY_ENCODING_BIG5 = 3,
};

// "0x" and the last 8 digits of a key id; empty for an empty key id.
std::string ShortKeyIdText(const std::string& key_id);
// Index 0: the primary key's length, or "primary/last subkey" when the key
// has subkeys; index n: the n-th key's (the primary key is 1).
std::string KeyLengthText(const engine_key* key, int index);
// Like KeyLengthText, with the algorithm names.
std::string AlgorithmText(const engine_key* key, int index);
// The primary fingerprint in groups of four, each followed by a blank.
std::string FingerprintText(const engine_key* key);
// Local date YYYY-MM-DD; "??~~??" for 0 or -1.
std::string DateText(long time);
// "从不过期" for 0, else the local date.
std::string ExpiryText(long time);
// The secret cache holds the key itself: a secret key whose primary key
// has the key's primary fingerprint.
bool HasSecretKey(key_cache* secret_cache, const engine_key* key);
// "密钥对" when the secret cache holds the key or its validity is ultimate,
// else "公钥".
std::string KeyKindText(const engine_key* key, key_cache* secret_cache);
// Owner trust in the key list.
std::string OwnerTrustShortText(int value);
// Owner trust in the key properties.
std::string OwnerTrustText(int value);
// The validity of the given user id; with flags preceded by "[", R/E/D for
// revoked, expired, disabled, "] ".
std::string ValidityText(const engine_key* key, int user_id_index, bool with_flags);

// The raw user id decoded by the key's encoding: UTF-8 (invalid bytes shown
// as U+FFFD), GB18030 or BIG5; any other value reads as GB18030.
std::string DecodeUserId(const std::string& raw, int encoding);
