/*
 * Keeps passphrases by key id in a map behind one mutex that every call locks. Store, Forget and
 * Clear pass each dropped passphrase to wipe_string before it is replaced or erased, and the
 * destructor clears.
 */
#include "passphrase_cache.h"

#include <cstring>

#include "util.h"

PassphraseCache::~PassphraseCache() { Clear(); }

bool PassphraseCache::CopyInto(const std::string& key_id, char* buffer, size_t size) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key_id);
    // size must exceed the length to leave room for the NUL: a 7-character passphrase needs 8
    // bytes.
    if (it == entries_.end() || it->second.size() >= size) return false;
    std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
    return true;
}

void PassphraseCache::Store(const std::string& key_id, std::string_view passphrase) {
    std::lock_guard lock(mutex_);
    // operator[] makes an empty entry for a new id; an existing one is wiped before it is
    // overwritten.
    std::string& kept = entries_[key_id];
    wipe_string(kept);
    // Assigned in place into a buffer reserved first, so no reallocation
    // leaves a copy behind.
    kept.reserve(passphrase.size());
    kept.assign(passphrase);
}

void PassphraseCache::Forget(const std::string& key_id) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key_id);
    if (it == entries_.end()) return;
    wipe_string(it->second);
    entries_.erase(it);
}

void PassphraseCache::Clear() {
    std::lock_guard lock(mutex_);
    for (auto& [id, passphrase] : entries_) wipe_string(passphrase);
    entries_.clear();
}

size_t PassphraseCache::Size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}
