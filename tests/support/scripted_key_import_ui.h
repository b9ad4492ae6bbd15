// Import dialogs answered in advance, recording what they were asked.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "key_import_ui.h"

class ScriptedImportUi : public KeyImportUi {
public:
    // Every call hands back the same scripted files, filter index and too-long flag. It keeps the
    // filter string it was shown so tests can check it.
    std::vector<std::string> ChooseImportFiles(const std::string& filters, int& filter, bool& too_many) override {
        shown_filters = filters;
        filter = chosen_filter;
        too_many = selection_too_long;
        return files;
    }
    // Records each request as title and prompt joined by "|", then answers from the front of the
    // queue. An empty queue reports a cancel and leaves password untouched.
    bool AskPassword(const std::string& title, const std::string& prompt, std::string& password) override {
        asked.push_back(title + "|" + prompt);
        if (passwords.empty()) return false;  // "返回"
        password = passwords.front();
        passwords.pop_front();
        return true;
    }
    std::vector<std::string> files;
    int chosen_filter = 1;
    bool selection_too_long = false;
    std::deque<std::string> passwords;
    std::vector<std::string> asked;
    std::string shown_filters;
};
