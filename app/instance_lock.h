// One running copy per application folder: an exclusive lock on
// "<app folder>Tessfold.lock", held while the object lives (the kernel lets
// go of it when the process ends, a crash included).
#pragma once

#include <string>

enum instance_lock_result : int {
    INSTANCE_LOCKED = 0,   // this process holds the folder
    INSTANCE_RUNNING = 1,  // another process holds it
    INSTANCE_FAILED = 2,   // the lock file cannot be opened (a link, no rights)
};

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // folder ends with '/'. Never waits for another process.
    instance_lock_result Acquire(const std::string& folder);
    bool Held() const { return fd_ != -1; }

private:
    int fd_ = -1;
};

// What a second start in the folder tells the user.
std::string InstanceRunningText();
