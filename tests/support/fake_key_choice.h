// The key page as the batch pages see it, with the ticked keys and the
// busy flag a test sets.
#pragma once

#include <string>
#include <vector>

#include "key_choice.h"

class FakeKeyChoice : public KeyChoice {
public:
    bool KeyPageBusy() const override { return busy; }
    void ChosenKeys(std::vector<std::string>& chosen_recipients, std::vector<std::string>& chosen_signers) override {
        chosen_recipients = recipients;
        chosen_signers = signers;
    }

    bool busy = false;
    std::vector<std::string> recipients, signers;
};
