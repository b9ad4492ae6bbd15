// A file written beside its destination and put in place only when it is
// complete: a failed write never truncates or removes what was there.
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

    // Creates "<destination>.XXXXXX.tmp" (mode 0600); false when it cannot.
    bool Create();
    // Writes everything; false on any error.
    bool Write(const void* bytes, size_t length);
    // Syncs and closes the file and renames it over the destination.
    bool Commit();

private:
    void discard();

    std::string destination_;
    std::string temp_;
    int destroy_mode_;
    int fd_ = -1;
    bool committed_ = false;
};
