// The dialogs of key import. The application shows windows; tests script it.
#pragma once

#include <string>
#include <vector>

class KeyImportUi {
public:
    virtual ~KeyImportUi() = default;
    // An open-file dialog for several files with the filters ("name|patterns|
    // ...||"); filter gets the chosen filter's number (1 for the first).
    // Empty when cancelled; too_many is set when the selection did not fit.
    virtual std::vector<std::string> ChooseImportFiles(const std::string& filters, int& filter, bool& too_many) = 0;
    // Password dialog 117: false after "返回".
    virtual bool AskPassword(const std::string& title, const std::string& prompt, std::string& password) = 0;
};
