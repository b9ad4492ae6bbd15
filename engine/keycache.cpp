/*
 * Keeps cached key records and finds them by pattern, key id or fingerprint. Each entry owns a
 * reference to its key and to an optional paired key, which key_cache_pair_secret links from a
 * secret cache to the matching public one. Two hash indexes map the last 8 and the last 16
 * hexadecimal digits of each key id and fingerprint to entry positions, so id lookups check only a
 * few candidates. key_cache_scan_keyrings later reads keyring files to enrich keys already cached,
 * and key_from_keyring builds a standalone record straight from a keyblock.
 */
#include "keycache.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "iobuf.h"
#include "keyblock.h"
#include "keylist.h"
#include "packet.h"

namespace {

// text must not be null. text[1] is read only when text[0] is '0', so a one-character string is
// not overrun.
std::string strip_0x(const char* text) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    return text;
}

// A key id pattern of the program's own lookups: upper case, no "0x";
// empty when it is not 8 to 40 hexadecimal digits.
std::string normalise_keyid(const char* text) {
    // For example, "0x1234abcd" becomes "1234ABCD". Null, seven digits, 41 digits or any non-hex
    // character give the empty string, which callers take as no such id.
    if (!text) return {};
    std::string id = strip_0x(text);
    if (id.size() < 8 || id.size() > 40) return {};
    for (char& c : id) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return id;
}

// The number the last `digits` hexadecimal digits of hex give.
uint64_t tail_number(const std::string& hex, size_t digits) {
    // hex must have at least `digits` characters. Callers ensure this: normalised ids have at
    // least 8, and 16 is asked only of ids that long. For example, "0123456789ABCDEF" with 8 gives
    // the number of "89ABCDEF".
    return std::strtoull(hex.substr(hex.size() - digits).c_str(), nullptr, 16);
}

bool upper_ends_with(const std::string& hex, const std::string& suffix) {
    // Only hex is upper-cased, so suffix must already be upper case, as normalise_keyid makes it.
    // A fingerprint ending in "abcd1234" therefore ends with "ABCD1234".
    if (hex.size() < suffix.size()) return false;
    const size_t at = hex.size() - suffix.size();
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(hex[at + i])) != suffix[i]) return false;
    return true;
}

bool key_has_id(const engine_key* key, const std::string& id) {
    // An id of up to 16 digits may match the tail of any subkey's key id or fingerprint. A longer
    // id, such as a 40-digit fingerprint, can match only a fingerprint.
    for (const engine_subkey& k : key->keys)
        if ((id.size() <= 16 && upper_ends_with(k.keyid, id)) || upper_ends_with(k.fpr, id)) return true;
    return false;
}

bool contains_nocase(const std::string& text, const std::string& pattern) {
    if (pattern.size() > text.size()) return false;
    for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
        size_t j = 0;
        while (j < pattern.size() &&
               std::tolower(static_cast<unsigned char>(text[i + j])) == std::tolower(static_cast<unsigned char>(pattern[j])))
            ++j;
        if (j == pattern.size()) return true;
    }
    return false;
}

// No reference is added: the caller borrows a pointer that lives as long as the entry. Asking for
// a pair that the entry lacks gives GPGME_General_Error.
engine_error entry_result(const key_cache_entry& e, int want_paired, engine_key** key) {
    engine_key* k = want_paired ? e.paired : e.key;
    if (!k) return GPGME_General_Error;
    *key = k;
    return GPGME_No_Error;
}

// The index of the first entry not hidden in the index slot of number
// whose key matches, or -1.
template <typename Match>
long find_indexed_entry(const key_cache* cache, const std::unordered_map<uint64_t, std::vector<size_t>>& index,
                        uint64_t number, Match matches) {
    const auto it = index.find(number);
    if (it == index.end()) return -1;
    for (const size_t i : it->second) {
        if (i >= cache->entries.size()) continue;  // left by an add that ran out of memory
        const key_cache_entry& e = cache->entries[i];
        if (!e.hidden && matches(e.key)) return static_cast<long>(i);
    }
    return -1;
}

// The index of the first entry not hidden whose keys carry the id, or -1.
long find_entry_by_id(const key_cache* cache, const std::string& id) {
    // Full key ids go by the 64-bit index, so colliding short ids cost nothing.
    const bool full = id.size() >= 16;
    // A 16-digit id is looked up by its whole value in by_long_id. An id of 8 to 15 digits is
    // looked up by its last 8 in by_short_id, and a 40-digit one by its last 16. key_has_id then
    // confirms the full text on each candidate.
    return find_indexed_entry(cache, full ? cache->by_long_id : cache->by_short_id, tail_number(id, full ? 16 : 8),
                              [&id](const engine_key* key) { return key_has_id(key, id); });
}

engine_key* key_by_id(key_cache* cache, uint64_t keyid) {
    // Returns a key borrowed from the cache, or nullptr when no entry that is not hidden carries
    // the id.
    const long i = find_entry_by_id(cache, pgp_keyid_hex(keyid));
    return i < 0 ? nullptr : cache->entries[static_cast<size_t>(i)].key;
}

void index_entry(key_cache* cache, size_t index) {
    // Each key id and fingerprint of at least 16 digits goes into both indexes. All of this
    // entry's additions come in a row, so the back() check keeps one position per slot when two
    // ids of the entry share a tail.
    for (const engine_subkey& k : cache->entries[index].key->keys) {
        for (const std::string* id : {&k.keyid, &k.fpr}) {
            if (id->size() < 16) continue;
            for (auto* slot : {&cache->by_short_id[tail_number(*id, 8)], &cache->by_long_id[tail_number(*id, 16)]})
                if (slot->empty() || slot->back() != index) slot->push_back(index);
        }
    }
}

template <typename F>
engine_error each_block(const char* path, F on_block) {
    // A keyring that cannot be opened gives GPGME_File_Error. Only GPGME_Out_Of_Core stops the
    // walk; otherwise the result is the last block's, and an empty keyring gives GPGME_No_Error.
    iobuf* ring = iobuf_open_path(path);
    if (!ring) return GPGME_File_Error;
    iobuf_set_no_cache(ring);
    pgp_packet pending;
    std::vector<pgp_packet> block;
    engine_error result = GPGME_No_Error;
    while (read_block(ring, &pending, &block) == 0) {
        result = on_block(block);
        if (result == GPGME_Out_Of_Core) break;
    }
    iobuf_close(ring);
    return result;
}

const pgp_key* block_key(const std::vector<pgp_packet>& block) {
    return block.empty() ? nullptr : std::get_if<pgp_key>(&block[0].body);
}

engine_error scan_secret_block(key_cache* cache, const std::vector<pgp_packet>& block) {
    // Blocks not led by a key are skipped. A primary key that is not cached gives
    // GPGME_General_Error, which does not stop each_block. card_stub is reset first, so a rescan
    // reflects only this block.
    const pgp_key* primary = block_key(block);
    if (!primary) return GPGME_No_Error;
    engine_key* key = key_by_id(cache, primary->keyid);
    if (!key) return GPGME_General_Error;
    key->protected_secret = primary->is_protected();
    key->card_stub = false;
    // Moved to a card, the subkeys rather than the primary key carry the stub.
    for (const pgp_packet& p : block) {
        const auto* k = std::get_if<pgp_key>(&p.body);
        if (k && k->s2k.mode == 1002) key->card_stub = true;
    }
    return GPGME_No_Error;
}

void add_revoker(engine_key* key, const pgp_revkey& r) {
    // A revoker already listed with the same algorithm and fingerprint is not added again, so
    // rescanning leaves the list unchanged.
    engine_revoker rev;
    rev.algo = r.algo;
    rev.fpr = pgp_hex(r.fpr.data(), r.fpr.size());
    for (const engine_revoker& have : key->revokers)
        if (have.algo == rev.algo && have.fpr == rev.fpr) return;
    key->revokers.push_back(std::move(rev));
}

engine_error scan_public_block(key_cache* cache, const std::vector<pgp_packet>& block) {
    // Only blocks led by a public key packet are read. Each self-signature with preferred ciphers
    // replaces the earlier ones, so the last in the block wins. Only the first attribute packet
    // with an image becomes the photo.
    const pgp_key* primary = block_key(block);
    if (!primary || block[0].tag != PGP_PUBLIC_KEY) return GPGME_No_Error;
    engine_key* key = key_by_id(cache, primary->keyid);
    if (!key) return GPGME_General_Error;
    bool photo_taken = false;
    try {
        for (const pgp_packet& p : block) {
            if (const auto* sig = std::get_if<pgp_signature>(&p.body)) {
                // Only the key's own signatures speak for it.
                if (!sig->has_keyid || sig->keyid != primary->keyid) continue;
                if (sig->sig_class == 0x1F)
                    for (const pgp_revkey& r : sig->revkeys) add_revoker(key, r);
                if (sig->has_pref_sym) key->pref_ciphers = sig->pref_sym;
            } else if (const auto* uid = std::get_if<pgp_user_id>(&p.body)) {
                if (uid->is_attribute && !uid->image.empty() && !photo_taken) {
                    key->photo = uid->image;
                    photo_taken = true;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return GPGME_Out_Of_Core;
    }
    return GPGME_No_Error;
}

// A key record from a key packet of the keyring. Sign and certify follow
// the algorithm until a self-signature's key flags say otherwise.
engine_subkey subkey_from_packet(const pgp_key& k) {
    engine_subkey s;
    s.algo = k.algo;
    s.length = static_cast<int>(k.bits());
    s.created = k.created;
    // Algorithms 1, 3, 17 and 20 start with sign and certify; every other algorithm starts without
    // them, and encrypt always starts false.
    s.can_sign = s.can_certify = k.algo == 1 || k.algo == 3 || k.algo == 17 || k.algo == 20;
    // An expiry not after creation is ignored, so created 1000 and expires 1000 leave expires at
    // 0.
    if (k.expires > k.created) {
        s.expires = k.expires;
        s.expired = static_cast<time_t>(k.expires) <= std::time(nullptr);
    }
    s.keyid = pgp_keyid_hex(k.keyid);
    s.fpr = pgp_fpr_hex(k);
    return s;
}

bool packet_has_id(const pgp_key& k, const std::string& id) {
    return (id.size() <= 16 && upper_ends_with(pgp_keyid_hex(k.keyid), id)) || upper_ends_with(pgp_fpr_hex(k), id);
}

}  // namespace

engine_error key_cache_new(key_cache** cache) {
    if (!cache) return GPGME_Invalid_Value;
    *cache = new (std::nothrow) key_cache;
    return *cache ? GPGME_No_Error : GPGME_Out_Of_Core;
}

void key_cache_release(key_cache* cache) {
    if (!cache) return;
    for (key_cache_entry& e : cache->entries) {
        key_release(e.key);
        key_release(e.paired);
    }
    delete cache;
}

void key_cache_set_progress(key_cache* cache, progress_cb_t handler, void* value, int argument) {
    if (!cache) return;
    cache->progress = handler;
    cache->progress_value = value;
    cache->progress_arg = argument;
}

engine_error key_cache_add(key_cache* cache, engine_key* key) {
    if (!cache || !key) return GPGME_Invalid_Value;
    // The entry's reference is taken only after both the push and the indexing succeed, so the
    // caller keeps its own reference either way. On bad_alloc the new entry is removed again.
    try {
        key_cache_entry e;
        e.key = key;
        cache->entries.push_back(e);
        index_entry(cache, cache->entries.size() - 1);
    } catch (const std::bad_alloc&) {
        if (!cache->entries.empty() && cache->entries.back().key == key) cache->entries.pop_back();
        return GPGME_Out_Of_Core;
    }
    key_ref(key);
    return GPGME_No_Error;
}

engine_error key_cache_fill(key_cache* cache, const char* pattern, int secret_only) {
    if (!cache) return GPGME_Invalid_Value;
    // Each fill uses a fresh engine context and releases it at the end. Each listed key is
    // released once added, leaving the reference key_cache_add took. The first add failure ends
    // the loop, and GPGME_EOF marks the normal end.
    engine_ctx* ctx = nullptr;
    engine_error err = ctx_new(&ctx);
    if (err) return err;
    ctx_set_timeout(ctx, true, 30);
    if (cache->progress) {
        ctx_set_option(ctx, CTX_OPT_KEYLIST_PROGRESS, cache->progress_arg);
        ctx_set_progress_handler(ctx, cache->progress, cache->progress_value);
    }
    ctx_set_option(ctx, CTX_OPT_COLLECT_LOG, 1);
    err = keylist_start(ctx, pattern ? pattern : "", secret_only);
    engine_key* key = nullptr;
    while (!err && (err = keylist_next(ctx, &key)) == GPGME_No_Error) {
        err = key_cache_add(cache, key);
        key_release(key);
    }
    if (err == GPGME_EOF) err = GPGME_No_Error;
    // An engine that ended with its own failure code after a whole listing
    // failed only on a broken options file; a killed engine or a failure of
    // ours keeps its error.
    const int code = ctx_exit_code(ctx);
    if (!err && (code == 1 || code == 2)) err = ctx_check_config_error(ctx);
    ctx_release(ctx);
    return err;
}

engine_error key_cache_pair_secret(key_cache* public_cache, key_cache* secret_cache) {
    if (!public_cache || !secret_cache) return GPGME_Invalid_Value;
    // A public key with the same primary fingerprint takes over the secret key's protection and
    // card flags and becomes its pair. The new reference is taken before the old one is released.
    // Secret keys with no public match keep what they had.
    for (key_cache_entry& e : secret_cache->entries) {
        engine_key* pub = nullptr;
        if (key_cache_find_primary(public_cache, e.key->keys[0].fpr.c_str(), 0, &pub) != GPGME_No_Error) continue;
        pub->protected_secret = e.key->protected_secret;
        pub->card_stub = e.key->card_stub;
        if (e.paired == pub) continue;
        key_ref(pub);
        key_release(e.paired);
        e.paired = pub;
    }
    return GPGME_No_Error;
}

engine_error key_cache_scan_keyrings(key_cache* cache, const char* public_keyring, const char* secret_keyring) {
    if (!cache) return GPGME_Invalid_Value;
    // The secret keyring goes first, and a file or memory failure there skips the public one.
    // Otherwise the public result replaces the secret one. Neither pass adds entries; both only
    // update keys already cached.
    engine_error result = GPGME_No_Error;
    if (secret_keyring) {
        result = each_block(secret_keyring, [cache](const std::vector<pgp_packet>& b) { return scan_secret_block(cache, b); });
        if (result == GPGME_File_Error || result == GPGME_Out_Of_Core) return result;
    }
    if (public_keyring)
        result = each_block(public_keyring, [cache](const std::vector<pgp_packet>& b) { return scan_public_block(cache, b); });
    return result;
}

engine_error key_cache_find(key_cache* cache, const char* pattern, int want_paired, engine_key** key,
                            key_cache_entry** entry) {
    // Returns the first entry that is not hidden, in insertion order, whose user id or subkey id
    // contains the pattern, ignoring case. The typed length, counting any "0x", decides which id
    // is searched: 8, 10, 16 or 18 characters search key ids, so "0x1234ABCD" looks for "1234ABCD"
    // in key ids. Any other length searches fingerprints. An empty pattern matches the first entry
    // with a user id or subkey.
    if (!cache || !pattern || !key) return GPGME_Invalid_Value;
    *key = nullptr;
    const size_t typed = std::strlen(pattern);
    const std::string p = strip_0x(pattern);
    const bool keyid_length = typed == 8 || typed == 10 || typed == 16 || typed == 18;
    for (key_cache_entry& e : cache->entries) {
        if (e.hidden) continue;
        bool match = false;
        for (const engine_userid& u : e.key->uids) match = match || contains_nocase(u.text, p);
        for (const engine_subkey& k : e.key->keys) match = match || contains_nocase(keyid_length ? k.keyid : k.fpr, p);
        if (!match) continue;
        if (entry) *entry = &e;
        return entry_result(e, want_paired, key);
    }
    return GPGME_General_Error;
}

engine_error key_cache_find_keyid(key_cache* cache, const char* keyid, int want_paired, engine_key** key) {
    if (!cache || !key) return GPGME_Invalid_Value;
    *key = nullptr;
    const std::string id = normalise_keyid(keyid);
    if (id.empty()) return GPGME_General_Error;
    const long i = find_entry_by_id(cache, id);
    return i < 0 ? GPGME_General_Error : entry_result(cache->entries[static_cast<size_t>(i)], want_paired, key);
}

engine_error key_cache_find_primary(key_cache* cache, const char* fpr, int want_paired, engine_key** key) {
    if (!cache || !key) return GPGME_Invalid_Value;
    *key = nullptr;
    const std::string id = normalise_keyid(fpr);
    // Fingerprints of version 3 and 4 keys only: 32 or 40 digits.
    if (id.size() != 32 && id.size() != 40) return GPGME_General_Error;
    // The primary fingerprint must have id's length and end with it, so it must equal id; a
    // matching subkey fingerprint does not count.
    const long i = find_indexed_entry(cache, cache->by_long_id, tail_number(id, 16), [&id](const engine_key* k) {
        return !k->keys.empty() && k->keys.front().fpr.size() == id.size() && upper_ends_with(k->keys.front().fpr, id);
    });
    return i < 0 ? GPGME_General_Error : entry_result(cache->entries[static_cast<size_t>(i)], want_paired, key);
}

engine_error key_cache_hide(key_cache* cache, const char* pattern) {
    // The entry stays in entries and keeps its references, but the find functions and
    // key_cache_count skip it. Errors of key_cache_find are passed on.
    engine_key* key = nullptr;
    key_cache_entry* entry = nullptr;
    const engine_error err = key_cache_find(cache, pattern, 0, &key, &entry);
    if (!err) entry->hidden = true;
    return err;
}

void key_cache_rewind(key_cache* cache) {
    if (!cache) return;
    cache->cursor = 0;
    cache->count = 0;
}

int key_cache_count(const key_cache* cache) {
    if (!cache) return 0;
    int n = 0;
    for (const key_cache_entry& e : cache->entries) n += e.hidden ? 0 : 1;
    return n;
}

engine_error key_cache_next(key_cache* cache, int want_paired, engine_key** key) {
    // Walks the entries in order, hidden ones included, and hands out borrowed pointers. With
    // want_paired, *key is nullptr for an entry without a pair. Past the last entry it returns
    // GPGME_Invalid_Value and resets count, so the next call starts again from the first entry.
    if (!cache || !key) return GPGME_Invalid_Value;
    *key = nullptr;
    if (cache->count == 0) cache->cursor = 0;
    if (cache->cursor >= cache->entries.size()) {
        cache->count = 0;
        return GPGME_Invalid_Value;
    }
    const key_cache_entry& e = cache->entries[cache->cursor++];
    cache->count++;
    *key = want_paired ? e.paired : e.key;
    return GPGME_No_Error;
}

namespace {

// The record under construction and the time of the latest self-signature
// on each of its parts: a later one replaces what an earlier one said.
class keyring_key_builder {
public:
    // key_new's placeholder subkey is cleared so that key_->keys[i] matches keys_[i] as packets
    // come in. A failure is thrown as bad_alloc, which key_from_keyring catches.
    keyring_key_builder() {
        if (key_new(&key_)) throw std::bad_alloc();
        key_->keys.clear();
    }
    ~keyring_key_builder() { key_release(key_); }
    keyring_key_builder(const keyring_key_builder&) = delete;
    keyring_key_builder& operator=(const keyring_key_builder&) = delete;

    // A new key packet ends any user id, so the signatures that follow apply to this key.
    void add_key(const pgp_key& k, bool subkey) {
        key_->keys.push_back(subkey_from_packet(k));
        keys_.push_back({k.version, subkey, 0});
        on_uid_ = false;
    }

    // Attribute packets are not recorded and clear on_uid_, so their signatures are ignored.
    // uid_sig_time_ gets one slot for each recorded user id.
    void add_uid(const pgp_user_id& u) {
        on_uid_ = !u.is_attribute;
        if (!on_uid_) return;
        engine_userid id;
        id.text = u.text;
        split_userid(id.text, &id.name, &id.email, &id.comment);
        key_->uids.push_back(std::move(id));
        uid_sig_time_.push_back(0);
    }

    // A signature by the block's primary key, on the part it follows.
    void add_self_signature(const pgp_signature& sig) {
        // Signatures before the first key packet are ignored. For a user id the newest signature
        // decides revocation: a revocation at 100 followed by a certification at 200 leaves the
        // user id not revoked.
        if (keys_.empty()) return;
        const size_t last = keys_.size() - 1;
        const bool on_primary = !keys_[last].subkey;
        switch (sig.sig_class) {
        case 0x10: case 0x11: case 0x12: case 0x13: case 0x30:
            if (!on_uid_ || !newest(uid_sig_time_.back(), sig.created)) break;
            key_->uids.back().revoked = sig.sig_class == 0x30;
            if (sig.sig_class != 0x30 && on_primary) take_validity(0, sig);
            break;
        case 0x1F:
            if (on_primary) take_validity(0, sig);
            break;
        case 0x20:
            // Key revocations are taken whatever their date and are never cleared here.
            if (on_primary) key_->keys[0].revoked = true;
            break;
        case 0x18:
            if (!on_primary) take_validity(last, sig);
            break;
        case 0x28:
            if (!on_primary) key_->keys[last].revoked = true;
            break;
        default: break;
        }
    }

    // The finished record, handed to the caller, from the key record at
    // first on (the one asked for) and the user ids that follow it. The
    // whole key is what its primary key is, and a revoked or expired primary
    // key takes all it carries with it, as the engine lists it.
    engine_key* finish(size_t first_key, size_t first_uid) {
        // keys[0] must exist. The primary key's state is spread to every part before the leading
        // parts are cut, so the kept subkeys still carry it. For an id on the second subkey after
        // three user ids, first_key is 2 and first_uid 3: that subkey onward is kept, with no user
        // ids. Clearing key_ leaves the caller the one reference.
        engine_key* key = key_;
        const engine_subkey& primary = key->keys[0];
        key->revoked = primary.revoked;
        key->expired = primary.expired;
        for (engine_subkey& k : key->keys) {
            k.revoked = k.revoked || key->revoked;
            k.expired = k.expired || key->expired;
        }
        if (key->revoked)
            for (engine_userid& u : key->uids) u.revoked = true;
        key->keys.erase(key->keys.begin(), key->keys.begin() + static_cast<long>(first_key));
        key->uids.erase(key->uids.begin(), key->uids.begin() + static_cast<long>(first_uid));
        key_ = nullptr;
        return key;
    }

    size_t key_count() const { return keys_.size(); }
    size_t uid_count() const { return key_->uids.size(); }

private:
    struct key_state {
        int version;
        bool subkey;
        uint32_t sig_time;  // of the latest self-signature giving its validity
    };

    // Whether a signature made at time is the newest on its part so far.
    static bool newest(uint32_t& latest, uint32_t time) {
        // Ties count as newest, so of two signatures with the same time, the later one in the
        // block wins.
        if (time < latest) return false;
        latest = time;
        return true;
    }

    // A version 4 key carries its validity and its use in its self-signature.
    void take_validity(size_t index, const pgp_signature& sig) {
        // Older keys keep the expiry read from the packet. For example, created 1000 with a key
        // expiry of 500 gives expires 1500, expired once the clock reaches 1500. Key flag bit 0x01
        // sets certify and bit 0x02 sets sign; encrypt is left as it was.
        if (keys_[index].version < 4 || !newest(keys_[index].sig_time, sig.created)) return;
        engine_subkey& k = key_->keys[index];
        k.expires = sig.key_expires ? k.created + static_cast<long>(sig.key_expires) : 0;
        k.expired = k.expires && k.expires <= static_cast<long>(std::time(nullptr));
        if (sig.has_key_flags) {
            k.can_certify = sig.key_flags & 0x01;
            k.can_sign = sig.key_flags & 0x02;
        }
    }

    engine_key* key_ = nullptr;
    std::vector<key_state> keys_;
    std::vector<uint32_t> uid_sig_time_;
    bool on_uid_ = false;
};

// Whether a key packet of the block carries id.
bool block_has_id(const std::vector<pgp_packet>& block, const std::string& id) {
    for (const pgp_packet& p : block)
        if ((p.tag == PGP_PUBLIC_KEY || p.tag == PGP_PUBLIC_SUBKEY) && packet_has_id(std::get<pgp_key>(p.body), id))
            return true;
    return false;
}

// The key of a public keyblock that carries id: the whole block is read,
// since the primary key's validity speaks for its subkeys, and the record
// begins at the key packet that carries id.
engine_key* build_from_block(const std::vector<pgp_packet>& block, const std::string& id) {
    // block[0] must hold a key body. Only the first key packet that carries id fixes where the
    // record starts, from the builder's counts just before that key is added.
    const uint64_t primary = std::get<pgp_key>(block[0].body).keyid;
    keyring_key_builder builder;
    size_t first_key = 0, first_uid = 0;
    bool found = false;
    for (const pgp_packet& p : block) {
        if (p.tag == PGP_PUBLIC_KEY || p.tag == PGP_PUBLIC_SUBKEY) {
            const auto& k = std::get<pgp_key>(p.body);
            if (!found && packet_has_id(k, id)) {
                found = true;
                first_key = builder.key_count();
                first_uid = builder.uid_count();
            }
            builder.add_key(k, p.tag == PGP_PUBLIC_SUBKEY);
        } else if (const auto* sig = std::get_if<pgp_signature>(&p.body)) {
            // Only the key's own signatures speak for it.
            if (sig->has_keyid && sig->keyid == primary) builder.add_self_signature(*sig);
        } else if (const auto* uid = std::get_if<pgp_user_id>(&p.body)) {
            builder.add_uid(*uid);
        }
    }
    return builder.finish(first_key, first_uid);
}

// The key of the keyring that carries id, built from its keyblock, or
// nullptr.
engine_key* find_in_keyring(iobuf* keyring, const std::string& id) {
    pgp_packet pending;
    std::vector<pgp_packet> block;
    // The first public keyblock, in file order, with a key or subkey that carries id wins. Any
    // nonzero result from read_block ends the search.
    while (read_block(keyring, &pending, &block) == 0) {
        if (block[0].tag == PGP_PUBLIC_KEY && block_has_id(block, id)) return build_from_block(block, id);
    }
    return nullptr;
}

}  // namespace

engine_error key_from_keyring(iobuf* keyring, const char* keyid, engine_key** key) {
    if (!keyring || !key) return GPGME_Invalid_Value;
    *key = nullptr;
    const std::string id = normalise_keyid(keyid);
    if (id.empty()) return GPGME_General_Error;
    // Seeking to the start makes each call search the whole keyring, however much earlier reads
    // consumed.
    if (iobuf_seek(keyring, 0) != 0) return GPGME_File_Error;
    engine_key* built = nullptr;
    try {
        built = find_in_keyring(keyring, id);
    } catch (const std::bad_alloc&) {
        return GPGME_Out_Of_Core;
    }
    // No match gives GPGME_General_Error. On success the caller owns the record's single
    // reference.
    if (!built) return GPGME_General_Error;
    *key = built;
    return GPGME_No_Error;
}
