// Engine support: our own small replacement for the companion library of
// the Windows build. It offers start and stop hooks, its version text and
// the destruction of files that held key material or plaintext. The
// application reaches it through app/engine_support.h; the storage layer
// destroys files with it directly.
#pragma once

#include <string>

// The version text the installation check requires.
inline constexpr const char* engine_support_expected_version = "0.8.0";

// How engine_support_destroy_file treats a regular file.
enum destroy_mode : int {
    // Unlinks only (a source file after a successful encryption whose
    // deletion was chosen).
    DESTROY_UNLINK = 0,
    // Key material (keyring working files, vault files, pubring.bak,
    // decrypted temporary key files, signature files): the whole length is
    // overwritten and synced right after the unlink.
    DESTROY_OVERWRITE = 1,
};

// The library's start and stop. Both may be called at any time and any
// number of times; the file operations work whether or not it was started.
void engine_support_start();
void engine_support_stop();
// True between engine_support_start and engine_support_stop.
bool engine_support_started();

// The library's version: a zero-terminated 8-bit text ("0.8.0").
const char* engine_support_version();

// Destroys the file at path. A symbolic link or special file is only
// unlinked (a link's target is never touched); a regular file is only
// unlinked with DESTROY_UNLINK, else it is opened, unlinked, and then
// overwritten over its whole length and synced through the open descriptor,
// so an interrupted destruction never leaves a zeroed file under its name
// (a file whose name cannot be removed is not overwritten); a directory is
// left alone. A path
// without a file is allowed. Returns true when something still remains at
// the path (a directory, a file that could not be removed, or a path that
// could not be examined), so the caller can act on it; false when the path
// is free.
bool engine_support_destroy_file(const char* path, int mode);

// True when stat succeeds on path and it is not a directory.
bool FileExists(const std::string& path);
