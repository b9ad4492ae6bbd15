// One whole run of the program's start-up sequence, key cache build and
// shut-down on an application folder, with scripted answers (factor
// "因子", password "pw"). Shared by the kill matrix's child and its driver.
#pragma once

#include <string>
#include <vector>

namespace apprun {

struct Outcome {
    bool started = false;
    // "pub:<fpr>" and "sec:<fpr>" of every key in the key caches, sorted.
    std::vector<std::string> keys;
    // The boxes shown and what the shut-down told.
    std::vector<std::string> told;
};

// Without shut_down the run ends after its start-up as in a crash: nothing
// is sealed again, stored or closed.
Outcome Run(const std::string& app_folder, bool shut_down = true);

}  // namespace apprun
