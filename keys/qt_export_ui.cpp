/*
 * Shows the export save dialog and password dialog through the prompter. The title and the list of
 * key file types come from GetUiText, which is given Chinese fallback texts.
 */
#include "qt_export_ui.h"

#include "password_dlg.h"
#include "qt_dialogs.h"
#include "ui_text.h"

std::optional<SaveChoice> QtExportUi::AskSaveFile(const std::string& default_name) {
    FileQuestion question;
    question.title = GetUiText("KeysMagPage", "ExportTitle", "选择密钥文件名");
    question.initial = default_name;
    question.mode = QFileDialog::AnyFile;
    // The filter string pairs each label with its pattern between bars and ends with a double bar,
    // and it is handed to NameFilters in that form.
    question.filters = NameFilters(GetUiText("KeysMagPageTMsg", "2",
                                             "密钥文件(*.asc)|*.asc|加密密钥文件(*.eky)|*.eky|密钥文件(*.gpg)|*.gpg|"
                                             "密钥文件(*.txt)|*.txt|所有文件(*.*)|*.*||"));
    question.object_name = QStringLiteral("exportFileDialog");
    const std::optional<FileAnswer> answer = AskFiles(prompter_, question);
    if (!answer) return std::nullopt;
    // Only the first chosen path is returned, together with the filter that was picked, so the
    // caller can tell the key file types apart.
    return SaveChoice{answer->paths.front(), answer->filter};
}

std::optional<std::string> QtExportUi::AskPassword(const std::string& prompt) {
    // The empty string is the title argument, and the global template, not this member, shows the
    // dialog.
    return ::AskPassword<CPassword2Dlg>(prompter_, std::string(), prompt);
}
