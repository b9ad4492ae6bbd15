/*
 * Answers the file operations' questions with the shared dialog helpers: name questions become
 * single-file dialogs and password questions become the two password dialog classes, all asked
 * through the stored prompter.
 */
#include "qt_file_ops_ui.h"

#include "password_dlg.h"
#include "qt_dialogs.h"

namespace {

std::optional<std::string> AskFileName(QtPrompter& prompter, const std::string& title, const std::string& initial,
                                       QFileDialog::FileMode mode) {
    // Only title, initial and mode are set, so the dialog lists all files and starts in the
    // current folder; of several paths, only the first is returned.
    const std::optional<FileAnswer> answer = AskFiles(prompter, {title, initial, mode});
    if (!answer) return std::nullopt;
    return answer->paths.front();
}

}  // namespace

std::optional<std::string> QtFileOpsUi::AskSaveName(const std::string& title, const std::string& initial) {
    return AskFileName(prompter_, title, initial, QFileDialog::AnyFile);
}

std::optional<std::string> QtFileOpsUi::AskOpenName(const std::string& title, const std::string& initial) {
    return AskFileName(prompter_, title, initial, QFileDialog::ExistingFile);
}

std::optional<std::string> QtFileOpsUi::AskDecryptionPassword(const DecryptionPasswordRequest& request) {
    // The request's title, prompt and recipients go to the CPassword1Dlg constructor, ahead of the
    // parent window.
    return AskPassword<CPassword1Dlg>(prompter_, request.title, request.prompt, request.recipients);
}

std::optional<std::string> QtFileOpsUi::AskSigningPassword(const std::string& title, const std::string& prompt) {
    return AskPassword<CPassword2Dlg>(prompter_, title, prompt);
}
