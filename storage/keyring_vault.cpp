#include "keyring_vault.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "atomic_output.h"
#include "crypt_file.h"
#include "digest.h"
#include "install_check.h"
#include "key_store_db.h"
#include "keyring_check.h"
#include "support.h"

namespace {

struct keyring_pair {
    const char* working;
    const char* vault_file;  // also the name of its database row
    keyring_kind kind;
};

const keyring_pair k_pairs[] = {
    {"pubring.gpg", "cep.dat.emp", keyring_kind::public_keys},
    {"secring.gpg", "ces.dat.emp", keyring_kind::secret_keys},
    {"trustdb.gpg", "cet.dat.emp", keyring_kind::trust_db},
};

std::string in_engine_folder(const char* name) { return JoinPath(EngineFolder(), name); }

void destroy(const std::string& path) { engine_support_destroy_file(path.c_str(), DESTROY_OVERWRITE); }

// Renames the file to the first free "<path>.bad", "<path>.bad.2", ...
void move_aside(const std::string& path) {
    for (int n = 1; n < 100; ++n) {
        std::string target = path + ".bad";
        if (n > 1) target.append(".").append(std::to_string(n));
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            SyncParentFolder(path);
            return;
        }
        if (errno != EEXIST) return;
    }
}

bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The engine's backup ("pubring.gpg~") and temporary ("pubring.tmp",
// "trustdb.gpg.tmp") keyring files, and unfinished files of ours.
void destroy_leftovers() {
    const std::string folder = EngineFolder();
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (ends_with(name, ".gpg~") || ends_with(name, ".tmp")) destroy(JoinPath(folder, entry->d_name));
    }
    closedir(dir);
}

// A vault file on disk that does not open as a whole container is moved
// aside; true when a whole one is there.
bool keep_whole_vault_file(const std::string& vault, const std::string& password) {
    if (!FileExists(vault)) return false;
    if (CheckContainer(vault, password) == CRYPT_OK) return true;
    move_aside(vault);
    return false;
}

seal_result seal(const keyring_pair& pair, const std::string& password) {
    const std::string working = in_engine_folder(pair.working);
    if (!FileExists(working)) return SEAL_NOTHING;
    if (!KeyringIsWhole(working, pair.kind)) return SEAL_NOT_WHOLE;
    const int rc = CCryptFile(working, in_engine_folder(pair.vault_file), password).Encrypt();
    return rc == CRYPT_OK ? SEAL_OK : SEAL_FAILED;
}

}  // namespace

std::string VaultPassword() { return SaltedDigest(); }

bool SealReport::ok() const {
    return std::all_of(keyrings.begin(), keyrings.end(),
                       [](seal_result r) { return r == SEAL_OK || r == SEAL_NOTHING; });
}

void ExtractVault(CKeyStoreDb& store) {
    const std::string password = VaultPassword();
    for (const auto& pair : k_pairs) {
        const std::string vault = in_engine_folder(pair.vault_file);
        if (!keep_whole_vault_file(vault, password)) store.ExtractFile(pair.vault_file, vault);
    }
}

void RestoreKeyrings(const std::string& password) {
    for (const auto& pair : k_pairs) {
        const std::string working = in_engine_folder(pair.working);
        const std::string vault = in_engine_folder(pair.vault_file);
        if (FileExists(working)) {
            if (KeyringIsWhole(working, pair.kind)) continue;
            move_aside(working);
        }
        if (!FileExists(vault)) continue;
        const int rc = CCryptFile(vault, working, password).Decrypt();
        if (rc == CRYPT_WRONG_PASSWORD || rc == CRYPT_NOT_CONTAINER || rc == CRYPT_DAMAGED) move_aside(vault);
    }
}

SealReport SealKeyrings(const std::string& password) {
    SealReport report;
    for (size_t i = 0; i < std::size(k_pairs); ++i) report.keyrings[i] = seal(k_pairs[i], password);
    return report;
}

void DestroyWorkingKeyrings() {
    const std::string password = VaultPassword();
    for (const auto& pair : k_pairs) {
        const std::string working = in_engine_folder(pair.working);
        const std::string vault = in_engine_folder(pair.vault_file);
        // A working file without a vault file was never sealed in a run
        // that reached the key cache: it stays.
        if (!FileExists(working) || !FileExists(vault)) continue;
        // Compared with what is on disk now: the engine may have changed
        // the file since the last seal.
        const bool sealed = ContainerHolds(vault, password, working) ||
                            (seal(pair, password) == SEAL_OK && ContainerHolds(vault, password, working));
        if (sealed) destroy(working);
    }
    destroy(in_engine_folder("pubring.bak"));
    destroy_leftovers();
}

void StoreVault(CKeyStoreDb& store) {
    const std::string password = VaultPassword();
    for (const auto& pair : k_pairs) {
        const std::string vault = in_engine_folder(pair.vault_file);
        if (keep_whole_vault_file(vault, password) && store.StoreFile(pair.vault_file, vault)) destroy(vault);
    }
}
