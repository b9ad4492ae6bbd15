// The keyring vault: between runs the engine's keyrings exist only as
// containers stored in the settings database. While the program runs they
// are working files in the engine folder, sealed into vault files there
// after every key cache build.
//
// A working file or vault file found on disk is used only when it is whole
// (keyring_check.h, CheckContainer). One that is not is set aside, never
// sealed or stored over a good copy: as the container "<vault file>.bad"
// (a working file sealed with the vault password first, its plain copy
// destroyed), the older ones renumbered "<vault file>.bad.2" up to
// ".bad.5" and the oldest beyond that destroyed.
//
// A start-up that restored every keyring leaves the marker "vault.open" in
// the engine folder until a shut-down leaves no working file. Working files
// found by a start-up are kept as the newer keyrings of an interrupted run
// only while that marker is there (or when they hold just what their vault
// file holds, or no copy is stored); all others are set aside and the vault
// copy restored.
//
// A keyring that a run's start-up could not write out (a full disk) is not
// sealed or stored in that run: the engine would have made an empty ring in
// its place, which must not replace the stored one. The run's other
// keyrings are sealed and stored as usual.
#pragma once

#include <array>
#include <string>

class CKeyStoreDb;

// The working keyrings in the engine folder and their vault files (also
// the names of their database rows), in the order of the reports below.
inline constexpr const char* k_working_keyring_names[3] = {"pubring.gpg", "secring.gpg", "trustdb.gpg"};
inline constexpr const char* k_vault_file_names[3] = {"cep.dat.emp", "ces.dat.emp", "cet.dat.emp"};

// The password of the vault containers: SaltedDigest of nothing.
std::string VaultPassword();

// What sealing did with one keyring.
enum seal_result : int {
    SEAL_OK = 0,         // the vault file now holds the working file
    SEAL_NOTHING = 1,    // there is no working file
    SEAL_NOT_WHOLE = 2,  // the working file is not a whole keyring: not sealed
    SEAL_FAILED = 3,     // encrypting failed (a full disk): the former vault file stays
    SEAL_REFUSED = 4,    // this run's start-up did not restore the keyrings: nothing is sealed
    SEAL_IN_USE = 5,     // another run holds the keyrings (vault.lock): nothing is sealed
};

struct SealReport {
    // pubring.gpg, secring.gpg, trustdb.gpg
    std::array<seal_result, 3> keyrings{};
    // No keyring failed or was refused.
    bool ok() const;
};

// What the start-up did with one keyring.
enum restore_result : int {
    // The working file is there (restored, or a whole one left behind by an
    // interrupted run), or there is no copy of the keyring yet.
    RESTORE_OK = 0,
    // A file that was not whole or did not open with the password was set
    // aside; the keyring came from the copy that remained.
    RESTORE_SET_ASIDE = 1,
    // The stored copy could not be written out: this run seals and stores
    // nothing of this keyring.
    RESTORE_FAILED = 2,
    // What was set aside (the stored copy that did not open, or a broken
    // working file with no copy stored) was the only copy: it is kept as
    // "<vault file>.bad" and the keyring starts empty. The run goes on and
    // seals and stores the keyring as usual.
    RESTORE_LOST = 3,
};

struct RestoreReport {
    // pubring.gpg, secring.gpg, trustdb.gpg
    std::array<restore_result, 3> keyrings{};
    // Another run on the engine folder holds the keyrings (vault.lock): this
    // start-up changed nothing, and this process seals, stores and destroys
    // nothing until a later start-up takes the lock.
    bool in_use = false;
    // The marker of a run with every keyring in place could be written. Not
    // when something other than a file or an empty folder stands in its
    // place: that is left as it is.
    bool marked = false;
    // An empty folder stood in the marker's place and was replaced.
    bool marker_replaced = false;
    // Not in use, no keyring failed and the run is marked: its keyrings are
    // in place.
    bool ok() const;
    // A broken file was set aside and a copy restored in its place, which
    // the user should be told about (RESTORE_LOST is told on its own).
    bool set_aside() const;
};

// The run that restores the keyrings holds the vault's lock (vault.lock in
// the engine folder) from its start-up until its StoreVault; a start-up
// that cannot take it changes nothing and reports the keyrings in use, and
// sealing, storing or destroying without it is refused.
//
// Starts a run: writes each stored vault row to its vault file, except
// where a whole vault file is already on disk (it is newer: an earlier
// shut-down could not store it). False when a row could not be written, or
// when another run holds the keyrings (nothing changed).
bool ExtractVault(CKeyStoreDb& store);
// Decrypts each vault file into its working file where none is on disk. A
// whole, non-empty working file left behind by an interrupted run whose
// start-up restored every keyring stays in use (an empty one holds nothing
// and gives way to a vault copy), as does one holding just what its vault
// file holds, or a whole one where no copy is stored; any other is set
// aside. Before that it removes the engine's lock files of the keyrings
// (regular files only), which only a killed engine can have left. A vault
// file that cannot be opened
// with the password (another installation's, damaged) is set aside. When
// every keyring is in place the run's marker is written (not written:
// reported, the run goes on); when one failed, a former marker is removed.
RestoreReport RestoreKeyrings(const std::string& password);
// Encrypts each whole working file into its vault file, replacing the old
// vault file only once the new one is complete; a keyring the start-up
// could not restore is refused.
SealReport SealKeyrings(const std::string& password);
// Destroys each working file that has a vault file once that vault file
// holds exactly its content, sealing it first where it does not; a working
// file that cannot be sealed, or has no vault file, stays for the next run.
// A keyring the start-up could not restore is set aside instead (an empty
// one is destroyed). Then pubring.bak and the engine's backup and temporary
// files of the keyrings.
void DestroyWorkingKeyrings();
// Stores each whole vault file into the database and destroys it once
// stored, except for keyrings the start-up could not restore. Removes the
// run's marker when no working file is left, and lets go of the lock.
// False when refused for want of the lock (nothing changed).
bool StoreVault(CKeyStoreDb& store);
