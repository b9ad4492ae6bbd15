/*
 * Fills a FileQuestion for the open or the save dialog with the same filters, asks it through the
 * prompter and returns the first path. When AskFiles gives no answer, the result is nullopt.
 */
#include "qt_pane_file_ui.h"

#include "qt_dialogs.h"
#include "ui_text.h"

std::optional<std::string> QtPaneFileUi::AskOpenPath(const std::string& folder) {
    FileQuestion question;
    question.title = GetUiText("MyRichEdit", "OpenTitle", "打开文件");
    question.filters = NameFilters(PaneFileFilters());
    question.object_name = QStringLiteral("paneOpenDialog");
    question.folder = folder;
    const std::optional<FileAnswer> answer = AskFiles(prompter_, question);
    if (!answer) return std::nullopt;
    return answer->paths.front();
}

std::optional<PaneSaveChoice> QtPaneFileUi::AskSavePath() {
    FileQuestion question;
    question.title = GetUiText("MyRichEdit", "SaveTitle", "另存为");
    // AnyFile lets the save dialog take a name that does not exist yet; the filter returned picks
    // the extension in PaneSaveTarget.
    question.mode = QFileDialog::AnyFile;
    question.filters = NameFilters(PaneFileFilters());
    question.object_name = QStringLiteral("paneSaveDialog");
    const std::optional<FileAnswer> answer = AskFiles(prompter_, question);
    if (!answer) return std::nullopt;
    return PaneSaveChoice{answer->paths.front(), answer->filter};
}
