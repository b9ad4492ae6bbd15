// The file operations' questions as real windows: every one is shown on the
// GUI thread through the prompter, so the batch worker may ask, and a
// question cancelled at shut-down gets the negative answer.
#pragma once

#include "file_ops_ui.h"

class QtPrompter;

class QtFileOpsUi : public FileOpsUi {
public:
    // The prompter must outlive this object.
    explicit QtFileOpsUi(QtPrompter& prompter) : prompter_(prompter) {}

    std::optional<std::string> AskSaveName(const std::string& title, const std::string& initial) override;
    std::optional<std::string> AskOpenName(const std::string& title, const std::string& initial) override;
    std::optional<std::string> AskDecryptionPassword(const DecryptionPasswordRequest& request) override;
    std::optional<std::string> AskSigningPassword(const std::string& title, const std::string& prompt) override;

private:
    QtPrompter& prompter_;
};
