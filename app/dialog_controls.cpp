#include "dialog_controls.h"

#include <QMessageBox>

#include "ui_text.h"

QString UiText(const char* section, const char* key, const char* default_text) {
    return QString::fromStdString(GetUiText(section, key, default_text));
}

void ShowMessageBox(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, UiText("Caption", "Hint", "提示"), text, QMessageBox::Ok,
                    parent);
    box.setObjectName(QStringLiteral("messageBox"));
    box.exec();
}
