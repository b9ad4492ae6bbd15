#include "keyring_vault.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <string_view>

#include "crypt_file.h"
#include "digest.h"
#include "install_check.h"
#include "key_store_db.h"
#include "support.h"

namespace {

struct keyring_pair {
    const char* working;
    const char* vault_file;  // also the name of its database row
};

const keyring_pair k_pairs[] = {
    {"pubring.gpg", "cep.dat.emp"},
    {"secring.gpg", "ces.dat.emp"},
    {"trustdb.gpg", "cet.dat.emp"},
};

std::string in_engine_folder(const char* name) { return JoinPath(EngineFolder(), name); }

void destroy(const std::string& path) { engine_support_destroy_file(path.c_str(), DESTROY_OVERWRITE); }

// Renames the file to the first free "<path>.bad", "<path>.bad.2", ...
void move_aside(const std::string& path) {
    for (int n = 1; n < 100; ++n) {
        std::string target = path + ".bad";
        if (n > 1) target.append(".").append(std::to_string(n));
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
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

}  // namespace

std::string VaultPassword() { return SaltedDigest(); }

void ExtractVault(CKeyStoreDb& store) {
    for (const auto& pair : k_pairs) {
        const std::string vault = in_engine_folder(pair.vault_file);
        if (!FileExists(vault)) store.ExtractFile(pair.vault_file, vault);
    }
}

void RestoreKeyrings(const std::string& password) {
    for (const auto& pair : k_pairs) {
        const std::string working = in_engine_folder(pair.working);
        const std::string vault = in_engine_folder(pair.vault_file);
        if (FileExists(working) || !FileExists(vault)) continue;
        const int rc = CCryptFile(vault, working, password).Decrypt();
        if (rc == CRYPT_WRONG_PASSWORD || rc == CRYPT_NOT_CONTAINER || rc == CRYPT_DAMAGED) move_aside(vault);
    }
}

void SealKeyrings(const std::string& password) {
    for (const auto& pair : k_pairs) {
        const std::string working = in_engine_folder(pair.working);
        if (FileExists(working)) CCryptFile(working, in_engine_folder(pair.vault_file), password).Encrypt();
    }
}

void DestroyWorkingKeyrings() {
    for (const auto& pair : k_pairs) {
        if (FileExists(in_engine_folder(pair.vault_file))) destroy(in_engine_folder(pair.working));
    }
    destroy(in_engine_folder("pubring.bak"));
    destroy_leftovers();
}

void StoreVault(CKeyStoreDb& store) {
    for (const auto& pair : k_pairs) {
        const std::string vault = in_engine_folder(pair.vault_file);
        if (store.StoreFile(pair.vault_file, vault)) destroy(vault);
    }
}
