// The packaging's questions answered from a script: archive names in order
// (nothing, a cancel, once they run out), fixed files and folder.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "packaging.h"

namespace testsupport {

class ScriptedPackagingUi : public PackagingUi {
public:
    std::optional<std::string> AskArchiveName(const std::string& initial, const std::string& folder) override {
        archiveInitials.push_back(initial);
        archiveFolders.push_back(folder);
        if (archiveNames.empty()) return std::nullopt;
        std::optional<std::string> answer = archiveNames.front();
        archiveNames.pop_front();
        return answer;
    }
    std::vector<std::string> AskFilesToPack() override { return files; }
    std::optional<std::string> AskFolderToPack() override { return folder; }

    std::deque<std::optional<std::string>> archiveNames;
    std::vector<std::string> archiveInitials;  // of every archive dialog shown
    std::vector<std::string> archiveFolders;
    std::vector<std::string> files;
    std::optional<std::string> folder;
};

}  // namespace testsupport
