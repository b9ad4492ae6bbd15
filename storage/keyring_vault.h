// The keyring vault: between runs the engine's keyrings exist only as
// containers stored in the settings database. While the program runs they
// are working files in the engine folder, sealed into vault files there
// after every key cache build.
//
// A working file or vault file found on disk is used only when it is whole
// (keyring_check.h, CheckContainer); one that is not is moved aside to the
// first free "<file>.bad", "<file>.bad.2", ... and never sealed or stored
// over a good copy.
#pragma once

#include <array>
#include <string>

class CKeyStoreDb;

// The password of the vault containers: SaltedDigest of nothing.
std::string VaultPassword();

// What sealing did with one keyring.
enum seal_result : int {
    SEAL_OK = 0,         // the vault file now holds the working file
    SEAL_NOTHING = 1,    // there is no working file
    SEAL_NOT_WHOLE = 2,  // the working file is not a whole keyring: not sealed
    SEAL_FAILED = 3,     // encrypting failed (a full disk): the former vault file stays
};

struct SealReport {
    // pubring.gpg, secring.gpg, trustdb.gpg
    std::array<seal_result, 3> keyrings{};
    // No keyring failed or was refused.
    bool ok() const;
};

// Writes each stored vault row to its vault file, except where a whole
// vault file is already on disk (it is newer: an earlier shut-down could
// not store it).
void ExtractVault(CKeyStoreDb& store);
// Decrypts each vault file into its working file where none is on disk; a
// whole working file left behind by an interrupted run stays in use. A vault
// file that cannot be opened with the password (another installation's,
// damaged) is moved aside.
void RestoreKeyrings(const std::string& password);
// Encrypts each whole working file into its vault file, replacing the old
// vault file only once the new one is complete.
SealReport SealKeyrings(const std::string& password);
// Destroys each working file that has a vault file once that vault file
// holds exactly its content, sealing it first where it does not; a working
// file that cannot be sealed, or has no vault file, stays for the next run.
// Then pubring.bak and the engine's backup and
// temporary files of the keyrings.
void DestroyWorkingKeyrings();
// Stores each whole vault file into the database and destroys it once
// stored.
void StoreVault(CKeyStoreDb& store);
