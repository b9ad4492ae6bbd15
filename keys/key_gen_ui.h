// The dialogs of key generation, as the key page and the start-up's
// first-key offer use them. The application shows windows; tests script it.
#pragma once

#include <string>

class KeyGenUi {
public:
    virtual ~KeyGenUi() = default;
    // The first-key tip: true after "是"; dont_show_again gets the check
    // box's state.
    virtual bool AskFirstKey(bool& dont_show_again) = 0;
    // The mode chooser: 1 normal, 2 expert, 3 the hidden choice, -1 cancelled.
    virtual int ChooseKeyGenMode() = 0;
    // The normal (1) or expert (2) dialog, modal; the generated key's
    // fingerprint, empty when none was generated.
    virtual std::string GenerateKey(int mode) = 0;
};
