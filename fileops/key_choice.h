// The key page as the batch pages see it: whether it is busy, and which
// keys the user ticked.
#pragma once

#include <string>
#include <vector>

class KeyChoice {
public:
    virtual ~KeyChoice() = default;
    // A key command is running (the key page's busy flag).
    virtual bool KeyPageBusy() const = 0;
    // The ticked keys by fingerprint in list order, read under the key
    // page's mutex: every ticked key (recipients) and the ticked keys that
    // have a secret key (signers).
    virtual void ChosenKeys(std::vector<std::string>& recipients, std::vector<std::string>& signers) = 0;
};
