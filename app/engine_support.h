// The application's use of the engine support module: starting and stopping
// it together with the engine bridge, and the destruction of the working
// keyrings at shut-down.
#pragma once

// engine_init() of the engine bridge, the support module's start, and the
// engine support flag set.
void StartEngineSupport();

// If the engine support flag is set, engine_cleanup() of the engine bridge
// first, which ends every engine still running. Then, when
// destroy_working_keyrings is set, the registered working keyring destroyer
// (DestroyWorkingKeyrings of the keyring vault), and, with the flag set, the
// support module's stop. The flag is cleared in any case.
void StopEngineSupport(bool destroy_working_keyrings);

// The engine support flag: set by StartEngineSupport, cleared by
// StopEngineSupport.
bool EngineSupportStarted();

// The keyring vault registers its DestroyWorkingKeyrings here; nullptr
// removes it. Without one, a requested destruction does nothing.
using working_keyring_destroyer_t = void (*)();
void set_working_keyring_destroyer(working_keyring_destroyer_t destroyer);
