// Running a program as a child and waiting for it, and a scratch folder in
// memory: for the kill matrices, whose children sync files thousands of
// times where only the kill points matter, not the disk.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace testsupport {

// A temporary folder in /dev/shm where there is one.
class Scratch : public TempDir {
public:
    Scratch();
    std::string operator/(const std::string& name) const { return file(name); }
};

// How a spawned program ended.
struct ending {
    bool killed = false;  // by SIGKILL
    int exit_code = -1;
};

// Runs words[0] with the arguments and the environment plus extra_env;
// its standard output goes to *output when given, its errors nowhere.
ending spawn_and_wait(const std::vector<std::string>& words, const std::vector<std::string>& extra_env,
                      std::string* output);

// Replaces to with a copy of from, links copied as links.
void copy_folder(const std::string& from, const std::string& to);

}  // namespace testsupport
