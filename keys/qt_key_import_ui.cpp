/*
 * Asks for the files to import and for passwords on Qt. Both questions go through the prompter,
 * and the results come back through the out parameters of the KeyImportUi interface.
 */
#include "qt_key_import_ui.h"

#include "password_dlg.h"
#include "qt_dialogs.h"
#include "ui_text.h"
#include "util.h"

std::vector<std::string> QtKeyImportUi::ChooseImportFiles(const std::string& filters, int& filter, bool& too_many) {
    // Qt's dialog has no selection buffer to overflow.
    too_many = false;
    FileQuestion question;
    question.title = GetUiText("KeysMagPage", "1126", "导入密钥");
    question.mode = QFileDialog::ExistingFiles;
    question.filters = NameFilters(filters);
    std::optional<FileAnswer> answer = AskFiles(prompter_, question);
    // On cancel, filter is left as it was and an empty list is returned.
    if (!answer) return {};
    filter = answer->filter;
    return std::move(answer->paths);
}

bool QtKeyImportUi::AskPassword(const std::string& title, const std::string& prompt, std::string& password) {
    std::optional<std::string> typed = ::AskPassword<CPassword2Dlg>(prompter_, title, prompt);
    if (!typed) return false;
    // Swapping moves the typed text into password without a copy, and wipe_string is then applied
    // to the old contents of password.
    password.swap(*typed);
    wipe_string(*typed);
    return true;
}
