/*
 * Two helpers that dialogs share. One ties a checkbox to the echo mode of password edits, and the
 * other builds the right-aligned OK and cancel row wired to the dialog's accept and reject.
 */
#include "dialog_controls.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <vector>

#include "ui_text.h"

void MaskUntilTicked(QCheckBox* show, std::initializer_list<QLineEdit*> edits) {
    // The edits are copied into a vector because the initializer list does not outlive the call,
    // while the connected lambda does.
    const auto set_masked = [list = std::vector<QLineEdit*>(edits)](bool masked) {
        for (QLineEdit* e : list) e->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    };
    // Masked characters show as '*', not the platform's bullet.
    for (QLineEdit* e : edits) e->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    // Applies the box's current state once, so the edits start out matching it.
    set_masked(!show->isChecked());
    // The checkbox is the connection's context, so the connection ends with the box; the edits
    // must live at least as long.
    QObject::connect(show, &QCheckBox::toggled, show, [set_masked](bool clear) { set_masked(!clear); });
}

QHBoxLayout* AcceptRejectRow(QDialog* dialog, const char* section, const char* accept_text,
                             const char* reject_text) {
    auto* ok = Tagged(new QPushButton(UiText(section, "1", accept_text), dialog), "okButton", 1);
    auto* cancel = Tagged(new QPushButton(UiText(section, "2", reject_text), dialog), "cancelButton", 2);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* row = new QHBoxLayout;
    // The stretch pushes both buttons to the right.
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}
