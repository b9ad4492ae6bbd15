#include "qt_key_import_ui.h"

#include <QFile>
#include <QFileDialog>

#include "password_dlg.h"
#include "ui_text.h"

QStringList QtKeyImportUi::NameFilters(const std::string& filters) {
    const QStringList parts = QString::fromStdString(filters).split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        out << parts[i] + QStringLiteral(" (") + patterns + u')';
    }
    return out;
}

std::vector<std::string> QtKeyImportUi::ChooseImportFiles(const std::string& filters, int& filter, bool& too_many) {
    // Qt's dialog has no selection buffer to overflow.
    too_many = false;
    QFileDialog dialog(parent_, QString::fromStdString(GetUiText("KeysMagPage", "1126", "导入密钥")));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    const QStringList names = NameFilters(filters);
    dialog.setNameFilters(names);
    std::vector<std::string> files;
    if (dialog.exec() != QDialog::Accepted) return files;
    filter = static_cast<int>(names.indexOf(dialog.selectedNameFilter())) + 1;
    for (const QString& f : dialog.selectedFiles()) files.push_back(QFile::encodeName(f).toStdString());
    return files;
}

bool QtKeyImportUi::AskPassword(const std::string& title, const std::string& prompt, std::string& password) {
    CPassword2Dlg dialog(title, prompt, parent_);
    if (dialog.exec() != QDialog::Accepted) return false;
    password = dialog.Password();
    return true;
}
