// Passphrases entered during file batches, by key id, kept for the rest of
// the batch. Every copy this object drops is overwritten first.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

class PassphraseCache {
public:
    PassphraseCache() = default;
    ~PassphraseCache();
    PassphraseCache(const PassphraseCache&) = delete;
    PassphraseCache& operator=(const PassphraseCache&) = delete;

    // Copies the passphrase of key_id with a terminating NUL into buffer;
    // false, with buffer untouched, when none is kept or it does not fit.
    bool CopyInto(const std::string& key_id, char* buffer, size_t size) const;
    void Store(const std::string& key_id, std::string_view passphrase);
    void Forget(const std::string& key_id);
    // At the end of a batch and at exit.
    void Clear();
    size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> entries_;
};
