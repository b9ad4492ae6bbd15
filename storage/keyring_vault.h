// The keyring vault: between runs the engine's keyrings exist only as
// containers stored in the settings database. While the program runs they
// are working files in the engine folder, sealed into vault files there
// after every key cache build.
#pragma once

#include <string>

class CKeyStoreDb;

// The password of the vault containers: SaltedDigest of nothing.
std::string VaultPassword();

// Writes each stored vault row to its vault file, except where a vault
// file is already on disk (it is newer: an earlier shut-down could not
// store it).
void ExtractVault(CKeyStoreDb& store);
// Decrypts each vault file into its missing working file. A vault file that
// cannot be opened with the password (another installation's, damaged) is
// moved aside to "<vault file>.bad" so nothing overwrites it later.
void RestoreKeyrings(const std::string& password);
// Encrypts each working file into its vault file, replacing the old vault
// file only once the new one is complete.
void SealKeyrings(const std::string& password);
// Destroys each working file that has a vault file, pubring.bak and the
// engine's backup and temporary files of the keyrings.
void DestroyWorkingKeyrings();
// Stores each vault file into the database and destroys it once stored.
void StoreVault(CKeyStoreDb& store);
