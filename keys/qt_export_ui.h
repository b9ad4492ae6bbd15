// The export commands' windows: the save dialog with the key file types and
// the password dialog 117, asked through the prompter.
#pragma once

#include "key_export.h"

class QtPrompter;

class QtExportUi : public ExportUi {
public:
    // The prompter must outlive this object.
    explicit QtExportUi(QtPrompter& prompter) : prompter_(prompter) {}

    std::optional<SaveChoice> AskSaveFile(const std::string& default_name) override;
    std::optional<std::string> AskPassword(const std::string& prompt) override;

private:
    QtPrompter& prompter_;
};
