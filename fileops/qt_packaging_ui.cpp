#include "qt_packaging_ui.h"

#include "qt_dialogs.h"
#include "ui_text.h"

std::optional<std::string> QtPackagingUi::AskArchiveName(const std::string& initial, const std::string& folder) {
    // "*" rather than "*.*", which would hide names without a dot.
    const FileQuestion question{GetUiText("MainDlgMsg", "ZipSaveTitle", "另存为"),
                                initial,
                                QFileDialog::AnyFile,
                                {QStringLiteral("Zip Files (*.zip)"), QStringLiteral("All Files (*)")},
                                QStringLiteral("archiveDialog"),
                                {},
                                folder};
    const std::optional<FileAnswer> answer = AskFiles(prompter_, question);
    if (!answer) return std::nullopt;
    return answer->paths.front();
}

std::vector<std::string> QtPackagingUi::AskFilesToPack() {
    const FileQuestion question{.title = GetUiText("MainDlgMsg", "ZipOpenTitle", "打开"),
                                .mode = QFileDialog::ExistingFiles,
                                .object_name = QStringLiteral("packFilesDialog")};
    const std::optional<FileAnswer> answer = AskFiles(prompter_, question);
    return answer ? answer->paths : std::vector<std::string>();
}

std::optional<std::string> QtPackagingUi::AskFolderToPack() {
    const FileQuestion question{.title = GetUiText("MainDlgMsg", "7", "请选择要打包的文件夹"),
                                .mode = QFileDialog::Directory,
                                .object_name = QStringLiteral("packFolderDialog"),
                                .options = QFileDialog::ShowDirsOnly};
    const std::optional<FileAnswer> answer = AskFiles(prompter_, question);
    if (!answer) return std::nullopt;
    return answer->paths.front();
}
