/*
 * Turns the packaging's questions into file dialogs. Each one is built as a FileQuestion with a
 * title from the UI texts and its own object name, then handed to AskFiles through the prompter. A
 * dialog that was left gives nothing, or an empty list for the files to pack.
 */
#include "qt_packaging_ui.h"

#include "qt_dialogs.h"
#include "ui_text.h"

std::optional<std::string> QtPackagingUi::AskArchiveName(const std::string& initial, const std::string& folder) {
    // "*" rather than "*.*", which would hide names without a dot.
    FileQuestion question;
    question.title = GetUiText("MainDlgMsg", "ZipSaveTitle", "另存为");
    question.initial = initial;
    question.mode = QFileDialog::AnyFile;
    // With two filters, the answer's filter number is 1 for zip and 2 for all files, but only the
    // path is used.
    question.filters = {QStringLiteral("Zip Files (*.zip)"), QStringLiteral("All Files (*)")};
    question.object_name = QStringLiteral("archiveDialog");
    question.folder = folder;
    const std::optional<FileAnswer> answer = AskFiles(prompter_, question);
    if (!answer) return std::nullopt;
    return answer->paths.front();
}

std::vector<std::string> QtPackagingUi::AskFilesToPack() {
    FileQuestion question;
    question.title = GetUiText("MainDlgMsg", "ZipOpenTitle", "打开");
    // ExistingFiles lets several files be chosen, and every chosen path is returned in the
    // dialog's order.
    question.mode = QFileDialog::ExistingFiles;
    question.object_name = QStringLiteral("packFilesDialog");
    const std::optional<FileAnswer> answer = AskFiles(prompter_, question);
    return answer ? answer->paths : std::vector<std::string>();
}

std::optional<std::string> QtPackagingUi::AskFolderToPack() {
    FileQuestion question;
    question.title = GetUiText("MainDlgMsg", "7", "请选择要打包的文件夹");
    question.mode = QFileDialog::Directory;
    question.object_name = QStringLiteral("packFolderDialog");
    // Directory mode with ShowDirsOnly lists only folders, and the chosen folder comes back as the
    // first path.
    question.options = QFileDialog::ShowDirsOnly;
    const std::optional<FileAnswer> answer = AskFiles(prompter_, question);
    if (!answer) return std::nullopt;
    return answer->paths.front();
}
