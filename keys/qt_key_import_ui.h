// The import dialogs on Qt: the open-file dialog and password dialog 117,
// asked through the prompter.
#pragma once

#include "key_import_ui.h"

class QtPrompter;

class QtKeyImportUi : public KeyImportUi {
public:
    // The prompter must outlive this object.
    explicit QtKeyImportUi(QtPrompter& prompter) : prompter_(prompter) {}
    std::vector<std::string> ChooseImportFiles(const std::string& filters, int& filter, bool& too_many) override;
    bool AskPassword(const std::string& title, const std::string& prompt, std::string& password) override;

private:
    QtPrompter& prompter_;
};
