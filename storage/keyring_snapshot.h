// The working keyrings as they were before an engine run that changes
// them, so that a run that failed (a full disk, a killed engine, a cancel)
// can be undone whole. The engine writes a changed ring as a new file that
// it renames over the old one, and on a full disk that new file can be
// short: removing what the run added is not enough, the old rings must
// come back.
#pragma once

#include <string>

class KeyringSnapshot {
public:
    KeyringSnapshot() = default;
    KeyringSnapshot(const KeyringSnapshot&) = delete;
    KeyringSnapshot& operator=(const KeyringSnapshot&) = delete;
    ~KeyringSnapshot() { Drop(); }

    // Keeps the three working keyrings of the engine folder beside them:
    // the public and secret rings as second names of their files (the
    // engine renames new files over them, so this needs no space; copies
    // where the file system has no hard links), the trust database, which
    // the engine changes in place, as a copy. False when one could not be
    // kept (a full disk); nothing is kept then.
    bool Take();
    // Puts every kept file back under its name; a ring that did not exist
    // is removed again. False when one could not be put back. Call it only
    // when no engine uses the keyrings.
    bool Restore();
    // Destroys the kept files.
    void Drop();

private:
    bool taken_ = false;
    bool existed_[3] = {};
};
