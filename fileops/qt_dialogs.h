// Dialogs asked through the prompter: shown on the GUI thread whichever
// thread asks, and answered with nothing once the shut-down cancelled the
// prompter. Paths go in and out in the file system's own bytes.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QtPrompter;
class QWidget;

// "description|patterns|...||" (patterns split by ';') as Qt's name
// filters, "description (pattern pattern)", in order; "*.*" becomes "*".
QStringList NameFilters(const std::string& filters);

// The text question gives the parent window, nothing when it gave none.
std::optional<std::string> AskText(QtPrompter& prompter,
                                   std::function<std::optional<std::string>(QWidget* parent)> question);

struct FileQuestion {
    std::string title;
    std::string initial;  // its file part is proposed
    // AnyFile: a save dialog, which asks before replacing unless the options
    // say DontConfirmOverwrite.
    QFileDialog::FileMode mode = QFileDialog::ExistingFile;
    QStringList filters;                                     // Qt name filters; none: all files
    QString object_name = QStringLiteral("fileDialog");
    QFileDialog::Options options = {};  // besides the non-native dialog
    std::string folder{};  // where the dialog starts; empty: the current folder
};

struct FileAnswer {
    std::vector<std::string> paths;  // at least one
    int filter = 0;                  // the chosen filter's number from 1; 0 without filters
};

// A file dialog; nothing when it was left.
std::optional<FileAnswer> AskFiles(QtPrompter& prompter, const FileQuestion& question);

// The password a dialog (CPassword1Dlg, CPassword2Dlg) built from args and
// the parent gives. Only an accepted dialog answers: one that closed any
// other way, also when its loop ended because the application quits,
// gives nothing.
template <class Dialog, class... Args>
std::optional<std::string> AskPassword(QtPrompter& prompter, const Args&... args) {
    return AskText(prompter, [args...](QWidget* parent) -> std::optional<std::string> {
        Dialog dialog(args..., parent);
        if (dialog.exec() != QDialog::Accepted || dialog.Cancelled()) return std::nullopt;
        return dialog.Password();
    });
}
