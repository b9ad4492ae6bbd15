#include "keyring_vault.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "vault_lock.h"

namespace {

struct keyring_pair {
    const char* working;
    const char* vault_file;  // also the name of its database row
    keyring_kind kind;
};

const keyring_pair k_pairs[] = {
    {k_working_keyring_names[0], k_vault_file_names[0], keyring_kind::public_keys},
    {k_working_keyring_names[1], k_vault_file_names[1], keyring_kind::secret_keys},
    {k_working_keyring_names[2], k_vault_file_names[2], keyring_kind::trust_db},
};

std::string in_engine_folder(const char* name) { return JoinPath(EngineFolder(), name); }

void destroy(const std::string& path) { engine_support_destroy_file(path.c_str(), DESTROY_OVERWRITE); }

std::string lock_file() { return in_engine_folder("vault.lock"); }

// This process's start-up found the keyrings held by another run: it
// changes nothing of them until a later start-up takes the lock.
bool g_in_use = false;

// A start-up takes the lock before it changes anything.
bool start_may_change() {
    g_in_use = !TakeVaultLock(lock_file());
    return !g_in_use;
}

// Sealing, storing and destroying need the lock; a process that made no
// start-up (a tool finishing a run that ended) takes it when it is free.
bool may_change() { return HoldsVaultLock(lock_file()) || (!g_in_use && TakeVaultLock(lock_file())); }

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

// Puts a finished container in place as the newest set-aside container of
// the pair, renumbering the older ones and destroying the one that would go
// past the kept number. False when it could not (it is then still at staged).
bool rotate_in(const std::string& staged, const keyring_pair& pair) {
    destroy(set_aside_name(pair, k_set_aside_kept));
    for (int n = k_set_aside_kept - 1; n >= 1; --n) {
        const std::string from = set_aside_name(pair, n);
        if (FileExists(from) && rename(from.c_str(), set_aside_name(pair, n + 1).c_str()) != 0) return false;
    }
    const std::string target = set_aside_name(pair, 1);
    if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) return false;
    SyncParentFolder(target);
    return true;
}

// Keeps a refused working or vault file of the pair as its newest
// set-aside container: a container is moved there, a plain file is sealed
// with the password and then destroyed, so no key is left in clear. The
// older containers are renumbered only once the new one is complete, so a
// full disk costs none of them. False when it could not be set aside (it
// is then where it was).
bool set_aside(const std::string& path, const keyring_pair& pair, const std::string& password) {
    if (IsContainer(path)) return rotate_in(path, pair);
    // A ".tmp" name: the shut-down destroys it if a kill leaves it behind,
    // while the plain file is still there to be set aside again.
    const std::string staged = set_aside_name(pair, 1) + ".tmp";
    if (CCryptFile(path, staged, password).Encrypt() != CRYPT_OK) return false;
    if (!rotate_in(staged, pair)) {
        destroy(staged);
        return false;
    }
    destroy(path);
    return true;
}

bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// Calls remove with the path of each entry of the engine folder whose name
// matches.
void remove_matching(bool (*matches)(std::string_view name), void (*remove)(const std::string& path)) {
    const std::string folder = EngineFolder();
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir))
        if (matches(entry->d_name)) remove(JoinPath(folder, entry->d_name));
    closedir(dir);
}

// The engine's backup ("pubring.gpg~") and temporary ("pubring.tmp",
// "trustdb.gpg.tmp") keyring files, and unfinished files of ours.
void destroy_leftovers() {
    remove_matching([](std::string_view name) { return ends_with(name, ".gpg~") || ends_with(name, ".tmp"); },
                    destroy);
}

// gpg1's lock files of the keyrings and its unfinished ones (".#lk...").
// While this run holds the keyrings no other engine may use them, so any
// found at the start-up is a killed engine's; the pid in it may belong to
// a live process by now, and the engine would wait for it for ever.
void remove_stale_engine_locks() {
    remove_matching(
        [](std::string_view name) {
            return name.starts_with(".#lk") || name == "pubring.gpg.lock" || name == "secring.gpg.lock" ||
                   name == "trustdb.gpg.lock";
        },
        [](const std::string& path) {
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
        });
}

enum vault_file_state { VAULT_FILE_WHOLE, VAULT_FILE_ABSENT, VAULT_FILE_SET_ASIDE, VAULT_FILE_STUCK };

// A vault file on disk that does not open as a whole container is set
// aside; one that cannot be moved stays (STUCK) and nothing is written
// over it.
vault_file_state keep_whole_vault_file(const keyring_pair& pair, const std::string& password) {
    const std::string vault = in_engine_folder(pair.vault_file);
    if (!FileExists(vault)) return VAULT_FILE_ABSENT;
    if (CheckContainer(vault, password) == CRYPT_OK) return VAULT_FILE_WHOLE;
    return set_aside(vault, pair, password) ? VAULT_FILE_SET_ASIDE : VAULT_FILE_STUCK;
}

// What this run's start-up did with each keyring so far. Where it could not
// write a keyring out (RESTORE_FAILED) the engine makes a new empty ring,
// so the run seals and stores nothing of that keyring.
std::array<restore_result, std::size(k_pairs)> g_start{};

bool unrestored(size_t index) { return g_start[index] == RESTORE_FAILED; }

bool none_failed(const std::array<restore_result, std::size(k_pairs)>& results) {
    return std::find(results.begin(), results.end(), RESTORE_FAILED) == results.end();
}

// Present from a start-up that restored every keyring until a shut-down
// that left none on disk: only then are working files on disk this
// installation's newer keyrings. Kept on disk, since a crash ends the run.
std::string open_marker() { return in_engine_folder("vault.open"); }

// Only a regular file is the marker: anything else in its place neither
// vouches for working files nor is ever removed as one.
bool open_marker_present() {
    struct stat st;
    return lstat(open_marker().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An empty folder where the marker goes holds nothing and is replaced;
// anything else there is refused (false), so the run is not marked.
bool write_open_marker(bool& replaced) {
    struct stat st;
    if (lstat(open_marker().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (rmdir(open_marker().c_str()) != 0) return false;
        replaced = true;
    }
    AtomicOutput out(open_marker(), DESTROY_UNLINK);
    static const char text[] = "keyrings in use\n";
    return out.Create() && out.Write(text, sizeof text - 1) && out.Commit();
}

void remove_open_marker() {
    if (!open_marker_present()) return;
    engine_support_destroy_file(open_marker().c_str(), DESTROY_UNLINK);
    SyncParentFolder(open_marker());
}

// A whole working file on disk is kept when the run that left it had
// restored every keyring, or when there is no stored copy (a first run);
// any working file also when it holds just what its vault file holds. Any
// other one (the engine's ring from a start-up that failed, a file cut off)
// is set aside, and the vault copy restored.
restore_result restore(size_t index, const std::string& password, bool left_by_open_run) {
    const keyring_pair& pair = k_pairs[index];
    const std::string working = in_engine_folder(pair.working);
    const std::string vault = in_engine_folder(pair.vault_file);
    restore_result result = g_start[index];
    if (result == RESTORE_FAILED) return result;
    if (FileExists(working)) {
        const bool empty = is_empty(working);
        const bool stored = FileExists(vault);
        if ((left_by_open_run || !stored) && KeyringIsWhole(working, pair.kind) && !(empty && stored)) return result;
        if (!empty && stored && ContainerHolds(vault, password, working)) return result;
        if (empty)
            destroy(working);
        else if (set_aside(working, pair, password))
            result = RESTORE_SET_ASIDE;
        else
            return RESTORE_FAILED;
    }
    // No working file from here on: with no copy left, what was set aside
    // held the only keys of the keyring.
    if (!FileExists(vault)) return result == RESTORE_SET_ASIDE ? RESTORE_LOST : result;
    const int rc = CCryptFile(vault, working, password).Decrypt();
    if (rc == CRYPT_OK) return result;
    if ((rc == CRYPT_WRONG_PASSWORD || rc == CRYPT_NOT_CONTAINER || rc == CRYPT_DAMAGED) &&
        set_aside(vault, pair, password))
        return RESTORE_LOST;
    return RESTORE_FAILED;
}

seal_result seal(size_t index, const std::string& password) {
    const keyring_pair& pair = k_pairs[index];
    const std::string working = in_engine_folder(pair.working);
    if (!may_change()) return SEAL_IN_USE;
    if (!FileExists(working)) return SEAL_NOTHING;
    if (unrestored(index)) return SEAL_REFUSED;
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
    return !in_use && marked && none_failed(keyrings);
}

bool RestoreReport::set_aside() const {
    return std::find(keyrings.begin(), keyrings.end(), RESTORE_SET_ASIDE) != keyrings.end();
}

bool ExtractVault(CKeyStoreDb& store) {
    if (!start_may_change()) return false;
    const std::string password = VaultPassword();
    for (size_t i = 0; i < std::size(k_pairs); ++i) {
        const keyring_pair& pair = k_pairs[i];
        const vault_file_state state = keep_whole_vault_file(pair, password);
        if (state == VAULT_FILE_WHOLE || state == VAULT_FILE_STUCK) {
            g_start[i] = state == VAULT_FILE_WHOLE ? RESTORE_OK : RESTORE_FAILED;
            continue;
        }
        const bool extracted =
            store.ExtractFile(pair.vault_file, in_engine_folder(pair.vault_file)) != EXTRACT_FAILED;
        g_start[i] = !extracted ? RESTORE_FAILED : state == VAULT_FILE_SET_ASIDE ? RESTORE_SET_ASIDE : RESTORE_OK;
    }
    return none_failed(g_start);
}

RestoreReport RestoreKeyrings(const std::string& password) {
    RestoreReport report;
    if (!start_may_change()) {
        report.in_use = true;
        return report;
    }
    remove_stale_engine_locks();
    const bool left_by_open_run = open_marker_present();
    for (size_t i = 0; i < std::size(k_pairs); ++i) {
        report.keyrings[i] = restore(i, password, left_by_open_run);
        // What the extraction set aside is reported once; a failure holds for the run.
        g_start[i] = report.keyrings[i] == RESTORE_FAILED ? RESTORE_FAILED : RESTORE_OK;
    }
    // Before the engine runs: what it writes where a keyring failed must
    // not be taken for a keyring of ours after a crash.
    if (none_failed(report.keyrings))
        report.marked = left_by_open_run || write_open_marker(report.marker_replaced);
    else
        remove_open_marker();
    return report;
}

SealReport SealKeyrings(const std::string& password) {
    SealReport report;
    for (size_t i = 0; i < std::size(k_pairs); ++i) report.keyrings[i] = seal(i, password);
    return report;
}

namespace {

// What stands where the start-up could not restore a keyring (a new ring
// of the engine, or a refused one) is kept only sealed aside; an empty one
// holds nothing and is destroyed.
void set_aside_unrestored(size_t index, const std::string& password) {
    const std::string working = in_engine_folder(k_pairs[index].working);
    if (!FileExists(working)) return;
    if (is_empty(working))
        destroy(working);
    else
        set_aside(working, k_pairs[index], password);
}

void destroy_if_sealed(size_t index, const std::string& password) {
    const keyring_pair& pair = k_pairs[index];
    const std::string working = in_engine_folder(pair.working);
    const std::string vault = in_engine_folder(pair.vault_file);
    // A working file without a vault file was never sealed in a run
    // that reached the key cache: it stays.
    if (!FileExists(working) || !FileExists(vault)) return;
    // Compared with what is on disk now: the engine may have changed
    // the file since the last seal.
    const bool sealed = ContainerHolds(vault, password, working) ||
                        (seal(index, password) == SEAL_OK && ContainerHolds(vault, password, working));
    if (sealed) destroy(working);
}

}  // namespace

void DestroyWorkingKeyrings() {
    if (!may_change()) return;
    const std::string password = VaultPassword();
    for (size_t i = 0; i < std::size(k_pairs); ++i) {
        if (unrestored(i))
            set_aside_unrestored(i, password);
        else
            destroy_if_sealed(i, password);
    }
    destroy(in_engine_folder("pubring.bak"));
    destroy_leftovers();
}

bool StoreVault(CKeyStoreDb& store) {
    if (!may_change()) return false;
    const std::string password = VaultPassword();
    bool working_left = false;
    for (size_t i = 0; i < std::size(k_pairs); ++i) {
        const keyring_pair& pair = k_pairs[i];
        working_left = working_left || FileExists(in_engine_folder(pair.working));
        if (unrestored(i)) continue;
        const std::string vault = in_engine_folder(pair.vault_file);
        if (keep_whole_vault_file(pair, password) == VAULT_FILE_WHOLE && store.StoreFile(pair.vault_file, vault))
            destroy(vault);
    }
    // Working files left (a seal failed) are the newer keyrings: the next
    // start keeps them.
    if (!working_left) remove_open_marker();
    ReleaseVaultLock();
    return true;
}
