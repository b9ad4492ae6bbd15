// The keyring vault's part of a run, as the program's start-up and
// shut-down call it, on an application folder. Shared by the kill matrix's
// child and its driver.
#pragma once

#include <string>

namespace vaultrun {

// The test database's key: a raw SQLCipher key, so that opening it costs
// no key derivation.
extern const char* const k_database_key;

enum class Step { StartUp, Seal, ShutDown };

// Start-up: opens the database, extracts the vault and restores the
// keyrings. Seal: seals the working keyrings, as after a key change.
// Shut-down: seals, destroys the working keyrings, stores and destroys the
// vault files, closes the database. False when the database does not open,
// the start-up could not restore a keyring, a seal failed or another run
// holds the keyrings.
bool Run(const std::string& app_folder, Step step);

}  // namespace vaultrun
