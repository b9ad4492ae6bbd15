#include "qt_file_ops_ui.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <functional>
#include <memory>

#include "password_dlg.h"
#include "qt_prompter.h"
#include "util.h"

namespace {

using Question = std::function<std::optional<std::string>(QWidget* parent)>;

// The answer lives in shared storage: a worker freed by a cancel returns
// while the question may still be running on the GUI thread.
std::optional<std::string> AskText(QtPrompter& prompter, Question question) {
    auto answer = std::make_shared<std::optional<std::string>>();
    const int given = prompter.Ask(
        [answer, question = std::move(question)](QWidget* parent) {
            *answer = question(parent);
            return answer->has_value() ? 1 : 0;
        },
        0);
    if (!given) return std::nullopt;
    // It may be a password: the shared copy is wiped, not just freed.
    std::optional<std::string> out = std::move(*answer);
    if (*answer) wipe_string(**answer);
    return out;
}

// Starts in the current directory with the initial name's file part
// chosen; paths go in and out in the file system's own bytes.
std::optional<std::string> AskFileName(QtPrompter& prompter, const std::string& title, const std::string& initial,
                                       QFileDialog::AcceptMode mode) {
    return AskText(prompter, [title, initial, mode](QWidget* parent) -> std::optional<std::string> {
        QFileDialog dialog(parent, QString::fromStdString(title), QDir::currentPath(),
                           QStringLiteral("All Files (*)"));
        dialog.setObjectName(QStringLiteral("fileDialog"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(mode);
        dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        if (!initial.empty()) dialog.selectFile(QFileInfo(QFile::decodeName(initial.c_str())).fileName());
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
    });
}

// The dialog's password, or nothing when it was cancelled.
template <class Dialog, class... Args>
std::optional<std::string> AskPassword(QtPrompter& prompter, const Args&... args) {
    return AskText(prompter, [args...](QWidget* parent) -> std::optional<std::string> {
        Dialog dialog(args..., parent);
        dialog.exec();
        if (dialog.Cancelled()) return std::nullopt;
        return dialog.Password();
    });
}

}  // namespace

std::optional<std::string> QtFileOpsUi::AskSaveName(const std::string& title, const std::string& initial) {
    return AskFileName(prompter_, title, initial, QFileDialog::AcceptSave);
}

std::optional<std::string> QtFileOpsUi::AskOpenName(const std::string& title, const std::string& initial) {
    return AskFileName(prompter_, title, initial, QFileDialog::AcceptOpen);
}

std::optional<std::string> QtFileOpsUi::AskDecryptionPassword(const DecryptionPasswordRequest& request) {
    return AskPassword<CPassword1Dlg>(prompter_, request.title, request.prompt, request.recipients);
}

std::optional<std::string> QtFileOpsUi::AskSigningPassword(const std::string& title, const std::string& prompt) {
    return AskPassword<CPassword2Dlg>(prompter_, title, prompt);
}
