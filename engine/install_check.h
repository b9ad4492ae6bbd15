// The engine installation check: the engine folder and the files kept in
// it, the engine's version and the sweep of stray engine processes.
#pragma once

#include <optional>
#include <string>
#include <vector>

// "<application folder>Encrypt" (no trailing separator), built afresh on
// each call.
std::string EngineFolder();

// Set by CheckEngineInstallation when the engine's version text names IDEA;
// false at start.
bool IdeaCipherAvailable();
void ResetIdeaCipherAvailable();

// Result codes of CheckEngineInstallation.
enum engine_install_result : int {
    INSTALL_OK = 0,
    INSTALL_NO_ENGINE = 1,  // gpg missing (or not executable), or version too old
    INSTALL_NO_CONF = 2,
    INSTALL_NO_CHARSET = 3,
    INSTALL_NO_SECRING = 20,
    INSTALL_NO_PUBRING = 21,
    INSTALL_NO_TRUSTDB = 22,
    INSTALL_ENGINE_FAILED = -1,  // the version run failed or its text is not the engine's
    INSTALL_BAD_SUPPORT = -2,    // the support module's version is not "0.8.0"
};

// Checks the engine folder's files, the support module's version and the
// engine's version against min_major.min_minor (each compared on its own;
// the patch level is not compared). When the version was read, it is
// written back through the three values and the result is 0 or 1 (too
// old). A missing file returns before the engine is run.
int CheckEngineInstallation(int& min_major, int& min_minor, int& min_patch);

// Reads "gpg (GnuPG) MAJOR.MINOR.PATCH". 0 on success, -1 when the text does
// not begin with "gpg (GnuPG) ". Each of major and minor is the text up to
// the next '.' (at most 8 characters kept, leading digits converted); patch
// is the run of decimal digits that follows (at most 8). A field missing at
// the end of the text is 0.
int ParseEngineVersion(const char* text, int& major, int& minor, int& patch);

// "<engine folder>/pubring.gpg" or ".../secring.gpg" when the file exists;
// with require_content only when it can be opened for reading and is not
// empty.
std::optional<std::string> KeyringPath(bool public_ring, bool require_content);

// folder + '/' (unless folder is empty or already ends in '/') + name, then
// '.' + extension when extension is not empty.
std::string JoinPath(const std::string& folder, const std::string& name,
                     const std::string& extension = {});

// Ends the engine processes this program started that still run and that
// no live context owns (left over from released or crashed runs; never any
// other process): up to 5 attempts, each a kill (SIGTERM first, SIGKILL
// after) followed by a look, and a wait of up to the sweep wait when one is
// still there. True when the last look found none.
bool SweepEngineProcesses();
// The wait after an attempt, 1000 ms unless a test shortens it.
void SetSweepWaitMs(int ms);
int SweepWaitMs();
