// The packaging's questions as file dialogs on the GUI thread.
#pragma once

#include "packaging.h"

class QtPrompter;

class QtPackagingUi : public PackagingUi {
public:
    explicit QtPackagingUi(QtPrompter& prompter) : prompter_(prompter) {}

    std::optional<std::string> AskArchiveName(const std::string& initial, const std::string& folder) override;
    std::vector<std::string> AskFilesToPack() override;
    std::optional<std::string> AskFolderToPack() override;

private:
    QtPrompter& prompter_;
};
