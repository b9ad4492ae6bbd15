#include "key_cache_build.h"

#include "config.h"
#include "install_check.h"
#include "key.h"
#include "keyring_snapshot.h"
#include "query.h"

namespace {

const char k_settings[] = "PgpSettings";
const char k_key_count[] = "nKeys";

// The engine writes the rings anew to rebuild their caches: a run that
// failed (a full disk) must not leave a ring cut short. Without room to
// keep them the caches stay as they are.
void RebuildKeydbCaches() {
    KeyringSnapshot snapshot;
    if (!snapshot.Take()) return;
    if (keydb_rebuild_cache() != GPGME_No_Error) snapshot.Restore();
}

}  // namespace

KeyCaches::~KeyCaches() { Release(); }

void KeyCaches::Release() {
    key_cache_release(public_);
    key_cache_release(secret_);
    public_ = secret_ = nullptr;
}

void KeyCaches::Adopt(key_cache* public_cache, key_cache* secret_cache) {
    Release();
    public_ = public_cache;
    secret_ = secret_cache;
}

KeyCacheBuild BuildKeyCache(KeyCaches& caches, progress_cb_t progress, void* value, bool reload) {
    KeyCacheBuild build;
    // A keyring not made yet is not scanned.
    const std::string public_ring = KeyringPath(true, false).value_or("");
    const std::string secret_ring = KeyringPath(false, false).value_or("");
    RebuildKeydbCaches();
    if (caches.Exist()) {
        if (reload) IniWriteInt(k_settings, k_key_count, key_cache_count(caches.Public()));
        caches.Release();
    }
    const int expected = ParseIniInt(IniRead(k_settings, k_key_count, "0"));

    key_cache* pub = nullptr;
    key_cache* sec = nullptr;
    build.error = key_cache_new(&pub);
    if (!build.error) build.error = key_cache_new(&sec);
    caches.Adopt(pub, sec);
    if (build.error) return build;
    key_cache_set_progress(pub, progress, value, expected);

    build.error = key_cache_fill(pub, "", 0);
    if (!build.error) build.error = key_cache_fill(sec, "", 1);
    // A lookup that found nothing (a signature by a key not in the cache)
    // is no failure of the scan; an unreadable keyring is.
    const auto scan = [&build](key_cache* cache, const char* pub_path, const char* sec_path) {
        const engine_error e = key_cache_scan_keyrings(cache, pub_path, sec_path);
        if (e != GPGME_General_Error) build.error = e;
    };
    if (!build.error && !public_ring.empty()) scan(pub, public_ring.c_str(), nullptr);
    if (!build.error && !secret_ring.empty()) scan(sec, nullptr, secret_ring.c_str());
    if (!build.error) build.error = key_cache_pair_secret(pub, sec);
    if (build.error) return build;

    IniWriteInt(k_settings, k_key_count, key_cache_count(pub));
    build.seal = SealKeyrings(VaultPassword());
    build.sealed = true;
    return build;
}

std::string DefaultSecretKeyId(KeyCaches& caches) {
    key_cache* sec = caches.Secret();
    if (!sec) return {};
    key_cache_rewind(sec);
    engine_key* key = nullptr;
    while (key_cache_next(sec, 1, &key) == GPGME_No_Error) {
        if (!key || key->keys.empty() || !key_number_attr(key, KEY_ATTR_KEY_USABLE, nullptr, 0)) continue;
        const std::string& id = key->keys.front().keyid;
        return id.size() > 8 ? id.substr(id.size() - 8) : id;
    }
    return {};
}
