#include "dialog_controls.h"

#include <QCheckBox>
#include <QLineEdit>
#include <vector>

#include "ui_text.h"

QString UiText(const char* section, const char* key, const char* default_text) {
    return QString::fromStdString(GetUiText(section, key, default_text));
}

void MaskUntilTicked(QCheckBox* show, std::initializer_list<QLineEdit*> edits) {
    const auto set_masked = [list = std::vector<QLineEdit*>(edits)](bool masked) {
        for (QLineEdit* e : list) e->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    };
    // Masked characters show as '*', not the platform's bullet.
    for (QLineEdit* e : edits) e->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    set_masked(!show->isChecked());
    QObject::connect(show, &QCheckBox::toggled, show, [set_masked](bool clear) { set_masked(!clear); });
}
