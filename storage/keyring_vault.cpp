#include "keyring_vault.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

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

bool is_empty(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size == 0;
}

// How many set-aside containers of one keyring are kept.
constexpr int k_set_aside_kept = 5;

// The n-th newest set-aside container of a keyring: "<vault file>.bad",
// then "<vault file>.bad.2", ...
std::string set_aside_name(const keyring_pair& pair, int n) {
    std::string name = in_engine_folder(pair.vault_file) + ".bad";
    return n > 1 ? name + "." + std::to_string(n) : name;
}

// Frees the newest set-aside name by renumbering the older containers,
// destroying the one that would go past the kept number.
bool make_room_to_set_aside(const keyring_pair& pair) {
    destroy(set_aside_name(pair, k_set_aside_kept));
    for (int n = k_set_aside_kept - 1; n >= 1; --n) {
        const std::string from = set_aside_name(pair, n);
        if (FileExists(from) && rename(from.c_str(), set_aside_name(pair, n + 1).c_str()) != 0) return false;
    }
    SyncParentFolder(set_aside_name(pair, 1));
    return !FileExists(set_aside_name(pair, 1));
}

// Keeps a refused working or vault file of the pair as its newest
// set-aside container: a container is renamed, a plain file is sealed with
// the password and then destroyed, so no key is left in clear. False when
// it could not be set aside (it is then where it was).
bool set_aside(const std::string& path, const keyring_pair& pair, const std::string& password) {
    if (!make_room_to_set_aside(pair)) return false;
    const std::string target = set_aside_name(pair, 1);
    if (IsContainer(path)) {
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) return false;
        SyncParentFolder(target);
        return true;
    }
    if (CCryptFile(path, target, password).Encrypt() != CRYPT_OK) return false;
    destroy(path);
    return true;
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

// A vault file on disk that does not open as a whole container is set
// aside; true when a whole one is there.
bool keep_whole_vault_file(const keyring_pair& pair, const std::string& password) {
    const std::string vault = in_engine_folder(pair.vault_file);
    if (!FileExists(vault)) return false;
    if (CheckContainer(vault, password) == CRYPT_OK) return true;
    set_aside(vault, pair, password);
    return false;
}

// What this run's start-up did with each keyring so far. Where it could not
// write a keyring out (RESTORE_FAILED) the engine makes a new empty ring,
// so the run seals and stores nothing.
std::array<restore_result, std::size(k_pairs)> g_start{};

bool run_unrestored() { return std::find(g_start.begin(), g_start.end(), RESTORE_FAILED) != g_start.end(); }

restore_result restore(size_t index, const std::string& password) {
    const keyring_pair& pair = k_pairs[index];
    const std::string working = in_engine_folder(pair.working);
    const std::string vault = in_engine_folder(pair.vault_file);
    restore_result result = g_start[index];
    if (result == RESTORE_FAILED) return result;
    if (FileExists(working)) {
        const bool empty = is_empty(working);
        if (KeyringIsWhole(working, pair.kind) && !(empty && FileExists(vault))) return result;
        if (empty)
            destroy(working);
        else if (set_aside(working, pair, password))
            result = RESTORE_SET_ASIDE;
        else
            return RESTORE_FAILED;
    }
    if (!FileExists(vault)) return result;
    const int rc = CCryptFile(vault, working, password).Decrypt();
    if (rc == CRYPT_OK) return result;
    if ((rc == CRYPT_WRONG_PASSWORD || rc == CRYPT_NOT_CONTAINER || rc == CRYPT_DAMAGED) &&
        set_aside(vault, pair, password))
        return RESTORE_SET_ASIDE;
    return RESTORE_FAILED;
}

seal_result seal(const keyring_pair& pair, const std::string& password) {
    const std::string working = in_engine_folder(pair.working);
    if (!FileExists(working)) return SEAL_NOTHING;
    if (run_unrestored()) return SEAL_REFUSED;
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

bool RestoreReport::ok() const {
    return std::find(keyrings.begin(), keyrings.end(), RESTORE_FAILED) == keyrings.end();
}

bool RestoreReport::set_aside() const {
    return std::find(keyrings.begin(), keyrings.end(), RESTORE_SET_ASIDE) != keyrings.end();
}

bool ExtractVault(CKeyStoreDb& store) {
    const std::string password = VaultPassword();
    for (size_t i = 0; i < std::size(k_pairs); ++i) {
        const keyring_pair& pair = k_pairs[i];
        const std::string vault = in_engine_folder(pair.vault_file);
        const bool on_disk = FileExists(vault);
        if (keep_whole_vault_file(pair, password)) {
            g_start[i] = RESTORE_OK;
            continue;
        }
        const bool extracted = store.ExtractFile(pair.vault_file, vault) != EXTRACT_FAILED;
        g_start[i] = !extracted ? RESTORE_FAILED : on_disk ? RESTORE_SET_ASIDE : RESTORE_OK;
    }
    return !run_unrestored();
}

RestoreReport RestoreKeyrings(const std::string& password) {
    RestoreReport report;
    for (size_t i = 0; i < std::size(k_pairs); ++i) {
        report.keyrings[i] = restore(i, password);
        // What the extraction set aside is reported once; a failure holds for the run.
        g_start[i] = report.keyrings[i] == RESTORE_FAILED ? RESTORE_FAILED : RESTORE_OK;
    }
    return report;
}

SealReport SealKeyrings(const std::string& password) {
    SealReport report;
    for (size_t i = 0; i < std::size(k_pairs); ++i) report.keyrings[i] = seal(k_pairs[i], password);
    return report;
}

namespace {

// The run's start-up failed: what stands where it could not restore a
// keyring (a new ring of the engine, or a refused one) is kept only sealed;
// the other working files stay as they are.
void set_aside_unrestored(const std::string& password) {
    for (size_t i = 0; i < std::size(k_pairs); ++i) {
        const std::string working = in_engine_folder(k_pairs[i].working);
        if (g_start[i] != RESTORE_FAILED || !FileExists(working)) continue;
        if (is_empty(working))
            destroy(working);
        else
            set_aside(working, k_pairs[i], password);
    }
}

void destroy_sealed_working_files(const std::string& password) {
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
}

}  // namespace

void DestroyWorkingKeyrings() {
    const std::string password = VaultPassword();
    if (run_unrestored())
        set_aside_unrestored(password);
    else
        destroy_sealed_working_files(password);
    destroy(in_engine_folder("pubring.bak"));
    destroy_leftovers();
}

void StoreVault(CKeyStoreDb& store) {
    if (run_unrestored()) return;
    const std::string password = VaultPassword();
    for (const auto& pair : k_pairs) {
        const std::string vault = in_engine_folder(pair.vault_file);
        if (keep_whole_vault_file(pair, password) && store.StoreFile(pair.vault_file, vault)) destroy(vault);
    }
}
