// A file written beside its destination and put in place only when it is
// complete and durable: a failed write never truncates or removes what was
// there, and a power loss brings back either the old file or the new one.
#pragma once

#include <string>

class AtomicOutput {
public:
    // destroy_mode: how an unfinished file is removed (engine support's
    // DESTROY_OVERWRITE when it may hold plaintext).
    AtomicOutput(std::string destination, int destroy_mode);
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    // Removes the unfinished file unless Commit succeeded.
    ~AtomicOutput();

    // Creates "<destination>.XXXXXX.tmp" (mode 0600); false when it cannot,
    // or when the destination is a read-only file (owner write bit clear)
    // or no regular file: those are never replaced.
    bool Create();
    // Writes everything; false on any error.
    bool Write(const void* bytes, size_t length);
    // Syncs and closes the file, renames it over the destination and syncs
    // the folder; false when it is not in place.
    bool Commit();

private:
    void discard();

    std::string destination_;
    std::string temp_;
    int destroy_mode_;
    int fd_ = -1;
    bool committed_ = false;
};

// Syncs the folder holding path, so that a rename or unlink there survives
// a power loss (best effort: the change itself is done either way).
void SyncParentFolder(const std::string& path);
