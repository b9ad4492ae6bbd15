// The key cache: every key of a listing held in memory, secret keys paired
// with their public keys, and facts the colon listing lacks (protection,
// smartcard stubs, designated revokers, preferred ciphers, photo) read from
// the keyring files.
//
// Keys handed out by the lookups below stay owned by the cache: they are
// not new references and live until the cache is released.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "context.h"
#include "error.h"
#include "key.h"

struct iobuf;

struct key_cache_entry {
    bool hidden = false;
    engine_key* key = nullptr;
    engine_key* paired = nullptr;  // secret cache: the matching public key
};

struct key_cache {
    std::vector<key_cache_entry> entries;
    size_t cursor = 0;
    int count = 0;
    progress_cb_t progress = nullptr;
    void* progress_value = nullptr;
    int progress_arg = 0;
    // Entries by the last eight and the last sixteen hexadecimal digits of
    // each key id and fingerprint of their keys, in cache order.
    std::unordered_map<uint64_t, std::vector<size_t>> by_short_id, by_long_id;
};

engine_error key_cache_new(key_cache** cache);
// Releases the keys (and paired keys) and the entries.
void key_cache_release(key_cache* cache);
// The handler is given to the listing context of key_cache_fill; argument
// becomes its key-list progress value.
void key_cache_set_progress(key_cache* cache, progress_cb_t handler, void* value, int argument);
// Appends an entry holding its own reference to key.
engine_error key_cache_add(key_cache* cache, engine_key* key);

// Lists the keys matching pattern (all when empty; the secret keys when
// secret_only is set) into the cache. A listing broken by an invalid
// option in gpg.conf gives GPGME_Conf_InvOption.
engine_error key_cache_fill(key_cache* cache, const char* pattern, int secret_only);
// Pairs each secret key with the public key of the same primary fingerprint and
// copies its protected and smartcard-stub flags to the public key.
engine_error key_cache_pair_secret(key_cache* public_cache, key_cache* secret_cache);
// Reads the keyrings (either path may be null) for the facts the listing
// lacks. Facts are attached only to the key whose keyblock carries them,
// found by its full key id; keys not in the cache are passed over.
// GPGME_File_Error when a keyring cannot be opened; otherwise the result of
// the last lookup (0 or GPGME_General_Error), or GPGME_Out_Of_Core.
engine_error key_cache_scan_keyrings(key_cache* cache, const char* public_keyring, const char* secret_keyring);

// A search a user typed: user-id text (without regard to case), or the key
// ids (patterns of 8, 10, 16 or 18 characters) or fingerprints containing
// it; a leading "0x" is ignored. The first entry not hidden that matches
// gives its key, or with want_paired its paired key (GPGME_General_Error
// when it has none). entry, when given, receives the entry (valid until the
// next key_cache_add).
engine_error key_cache_find(key_cache* cache, const char* pattern, int want_paired, engine_key** key,
                            key_cache_entry** entry = nullptr);
// Lookups made by the program itself: keyid (8 to 40 hexadecimal digits, a
// leading "0x" ignored, any case) must end the 16-digit key id or the
// fingerprint of one of a key's keys; user ids never match. The first entry
// not hidden that matches gives its key (or paired key); GPGME_General_Error
// when none.
engine_error key_cache_find_keyid(key_cache* cache, const char* keyid, int want_paired, engine_key** key);
// The key whose primary key has the fingerprint fpr (any case); a subkey
// never matches, since any key can carry another key's key as its subkey.
// The first entry not hidden gives its key (or paired key);
// GPGME_General_Error when none.
engine_error key_cache_find_primary(key_cache* cache, const char* fpr, int want_paired, engine_key** key);
// Marks the entry key_cache_find gives for pattern hidden.
engine_error key_cache_hide(key_cache* cache, const char* pattern);

void key_cache_rewind(key_cache* cache);
// Entries not hidden.
int key_cache_count(const key_cache* cache);
// Each entry in turn, hidden ones included; GPGME_Invalid_Value (and the
// cursor back at the start) after the last.
engine_error key_cache_next(key_cache* cache, int want_paired, engine_key** key);

// Builds a key from the public keyring the reader is open on: the first
// keyblock with a key or subkey whose key id or fingerprint ends with keyid
// (rules of key_cache_find_keyid), its records from that key on. The key's
// own flags are its primary key's, whose revocation or expiry also holds for
// every subkey; capabilities follow the self-signatures' key flags. 0 with a
// new key (one reference for the caller), GPGME_General_Error when none.
engine_error key_from_keyring(iobuf* keyring, const char* keyid, engine_key** key);
