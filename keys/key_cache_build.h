// The program's two key caches (public and secret keys) and their build:
// listing, keyring facts, pairing, then sealing the working keyrings.
#pragma once

#include <string>

#include "context.h"
#include "error.h"
#include "keycache.h"
#include "keyring_vault.h"

// Owns the public and the secret key cache; releases them when it goes.
class KeyCaches {
public:
    KeyCaches() = default;
    ~KeyCaches();
    KeyCaches(const KeyCaches&) = delete;
    KeyCaches& operator=(const KeyCaches&) = delete;

    key_cache* Public() const { return public_; }
    key_cache* Secret() const { return secret_; }
    bool Exist() const { return public_ || secret_; }
    void Release();
    // Takes over both caches (releasing former ones).
    void Adopt(key_cache* public_cache, key_cache* secret_cache);

private:
    key_cache* public_ = nullptr;
    key_cache* secret_ = nullptr;
};

struct KeyCacheBuild {
    engine_error error = GPGME_No_Error;
    bool sealed = false;  // sealing ran (only after a complete build)
    SealReport seal;
    bool ok() const { return error == GPGME_No_Error && sealed && seal.ok(); }
};

// Rebuilds both caches from the engine (the former ones are released
// first, their key count kept as the expected count of the next build's
// progress), then seals the working keyrings. A failed step leaves the
// caches as far as they were built and seals nothing.
KeyCacheBuild BuildKeyCache(KeyCaches& caches, progress_cb_t progress, void* value, bool reload);

// The last eight digits of the key id of the first secret key whose public
// key's primary key is usable; empty when there is none.
std::string DefaultSecretKeyId(KeyCaches& caches);
