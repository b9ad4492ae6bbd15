// Where the program keeps everything: the application folder (the running
// executable's directory unless overridden) and the engine locations derived
// from it. Paths end without a separator except app_folder(), which ends
// with '/'.
#pragma once

#include <string>

// The application folder, ending with '/'. Computed on first use from
// PELLUCOR_APP_DIR or the executable's directory.
std::string app_folder();

// Overrides the application folder (--app-dir at start-up, tests) and drops
// every cached location.
void set_app_folder(const std::string& dir);

// The engine locations are copies, so they stay valid whatever another
// thread resets meanwhile.
// "<app>/Encrypt": the engine's home folder, handed to the engine as one word.
std::string engine_home_dir();
// "<app>/Encrypt/gpg": the program that is started.
std::string engine_program_path();
// "<app>/Encrypt/gpg.conf" when it can be opened for reading, else empty.
std::string engine_options_file();
// Forgets the cached engine locations (bridge shut-down, tests).
void release_engine_paths();
