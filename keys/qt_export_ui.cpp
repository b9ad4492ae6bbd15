#include "qt_export_ui.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QStringList>

#include "dialog_controls.h"
#include "password_dlg.h"
#include "ui_text.h"

QStringList KeyFileFilters() {
    const QStringList parts = UiText("KeysMagPageTMsg", "2",
                                     "密钥文件(*.asc)|*.asc|加密密钥文件(*.eky)|*.eky|密钥文件(*.gpg)|*.gpg|"
                                     "密钥文件(*.txt)|*.txt|所有文件(*.*)|*.*||")
                                  .split(QLatin1Char('|'));
    // Each type is a description and its pattern; Qt reads the pattern from
    // the description's parentheses.
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].isEmpty()) filters << parts[i];
    return filters;
}

std::optional<SaveChoice> QtExportUi::AskSaveFile(const std::string& default_name) {
    QFileDialog dialog(parent_, UiText("KeysMagPage", "ExportTitle", "选择密钥文件名"), QDir::currentPath());
    dialog.setObjectName(QStringLiteral("exportFileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);  // asks before replacing the typed name
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = KeyFileFilters();
    dialog.setNameFilters(filters);
    dialog.selectFile(QFile::decodeName(default_name.c_str()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    SaveChoice choice;
    choice.path = QFile::encodeName(dialog.selectedFiles().front()).toStdString();
    choice.filter = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
    return choice;
}

std::optional<std::string> QtExportUi::AskPassword(const std::string& prompt) {
    CPassword2Dlg dialog("", prompt, parent_);
    dialog.exec();
    if (dialog.Cancelled()) return std::nullopt;
    return dialog.Password();
}

void QtExportUi::KeepResponsive() { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }
