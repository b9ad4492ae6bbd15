// The lock of the keyring vault: the run that restores the keyrings from an
// engine folder holds it until its shut-down has stored them, so that a
// second program on the same folder never seals, stores or destroys them.
//
// An flock on a file of the folder, held by this process (not inherited by
// the engine runs) and let go by the system when the process ends.
#pragma once

#include <string>

// Takes the lock at path, or keeps it when this process holds it already;
// a lock held on another path is let go first. False when another run
// holds it (or it cannot be opened): then nothing is held.
bool TakeVaultLock(const std::string& path);
// This process holds the lock at path.
bool HoldsVaultLock(const std::string& path);
// Lets go of the lock this process holds, if any.
void ReleaseVaultLock();
