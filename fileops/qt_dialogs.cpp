/*
 * Runs dialogs on the GUI thread through the prompter and carries their answers back to the thread
 * that asked. AskShared wraps a question so that its result lands in storage shared with the
 * GUI-thread closure, and it returns nothing unless the question gave a value. AskText and
 * AskFiles are thin users of AskShared. AskFiles builds a non-native QFileDialog from a
 * FileQuestion, and NameFilters turns a pipe-separated filter string into the Qt list a
 * FileQuestion takes.
 */
#include "qt_dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <type_traits>

#include "qt_prompter.h"
#include "util.h"

namespace {

// The answer lives in shared storage: a worker freed by a cancel returns
// while the question may still be running on the GUI thread.
template <class Answer>
std::optional<Answer> AskShared(QtPrompter& prompter, std::function<std::optional<Answer>(QWidget*)> question) {
    auto answer = std::make_shared<std::optional<Answer>>();
    // The closure returns 1 only when the question gave a value, and a zero from Ask leads to
    // nothing being returned.
    const int given = prompter.Ask(
        [answer, question = std::move(question)](QWidget* parent) {
            *answer = question(parent);
            return answer->has_value() ? 1 : 0;
        },
        0);
    if (!given) return std::nullopt;
    // The answer is moved out before the wipe, so the caller keeps its text while the shared copy
    // is cleared.
    std::optional<Answer> out = std::move(*answer);
    // A text may be a password: the shared copy is wiped, not just freed.
    if constexpr (std::is_same_v<Answer, std::string>)
        if (*answer) wipe_string(**answer);
    return out;
}

}  // namespace

QStringList NameFilters(const std::string& filters) {
    const QStringList parts = QString::fromStdString(filters).split(u'|');
    QStringList out;
    // Walks description and pattern pairs: a last unpaired part is dropped and an empty
    // description ends the list. For example, "Text|*.txt;*.*||" splits into "Text", "*.txt;*.*",
    // "" and "", and gives the single filter "Text (*.txt *)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;
        QStringList patterns = parts[i + 1].split(u';');
        // "*.*" is every file on Windows; here it would hide names without a dot.
        for (QString& pattern : patterns)
            if (pattern == QStringLiteral("*.*")) pattern = QStringLiteral("*");
        out << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return out;
}

std::optional<std::string> AskText(QtPrompter& prompter,
                                   std::function<std::optional<std::string>(QWidget* parent)> question) {
    return AskShared<std::string>(prompter, std::move(question));
}

std::optional<FileAnswer> AskFiles(QtPrompter& prompter, const FileQuestion& question) {
    return AskShared<FileAnswer>(prompter, [question](QWidget* parent) -> std::optional<FileAnswer> {
        const QString folder =
            question.folder.empty() ? QDir::currentPath() : QFile::decodeName(question.folder.c_str());
        QFileDialog dialog(parent, QString::fromStdString(question.title), folder);
        dialog.setObjectName(question.object_name);
        // The non-native flag is added to the question's options, never replaced by them.
        dialog.setOptions(question.options | QFileDialog::DontUseNativeDialog);
        // Only AnyFile makes a save dialog; every other mode opens.
        dialog.setAcceptMode(question.mode == QFileDialog::AnyFile ? QFileDialog::AcceptSave
                                                                   : QFileDialog::AcceptOpen);
        dialog.setFileMode(question.mode);
        dialog.setNameFilters(question.filters.isEmpty() ? QStringList{QStringLiteral("All Files (*)")}
                                                         : question.filters);
        if (!question.initial.empty())
            dialog.selectFile(QFileInfo(QFile::decodeName(question.initial.c_str())).fileName());
        // An accepted dialog with no selection counts as left, so a FileAnswer always carries at
        // least one path.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        FileAnswer answer;
        for (const QString& f : dialog.selectedFiles()) answer.paths.push_back(QFile::encodeName(f).toStdString());
        if (!question.filters.isEmpty())
            answer.filter = static_cast<int>(question.filters.indexOf(dialog.selectedNameFilter())) + 1;
        return answer;
    });
}
