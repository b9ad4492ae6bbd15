// Login dialogs with answers given in advance, recording what they were
// asked. Once the answers run out every dialog is cancelled.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "login.h"

class ScriptedLoginUi : public LoginUi {
public:
    std::deque<std::string> factors;
    std::deque<std::string> passwords;
    // The message each login dialog was shown with, in order.
    std::vector<std::string> login_messages;
    int factor_asked = 0;
    std::vector<std::string> shown;

    bool AskLoginPassword(const std::string& message, std::string& password) override {
        login_messages.push_back(message);
        return next(passwords, password);
    }
    bool AskPasswordChange(std::string&, std::string&) override { return false; }
    bool AskFactor(std::string& factor) override {
        ++factor_asked;
        return next(factors, factor);
    }
    void ShowMessage(const std::string& text) override { shown.push_back(text); }

private:
    static bool next(std::deque<std::string>& answers, std::string& out) {
        if (answers.empty()) return false;
        out = answers.front();
        answers.pop_front();
        return true;
    }
};
