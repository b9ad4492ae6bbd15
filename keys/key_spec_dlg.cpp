/*
 * Runs a modal dialog that edits one key's description: a label and a line edit preloaded with the
 * current text, with OK and Cancel buttons below. OK goes through the overridden accept, which
 * checks the raw text and keeps the dialog open while DescriptionProblem reports anything. The
 * caller then reads Text(), which is the trimmed value.
 */
#include "key_spec_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialog_controls.h"
#include "group_commands.h"
#include "message_box.h"
#include "messages.h"

CKeySpecDlg::CKeySpecDlg(const std::string& description, QWidget* parent) : QDialog(parent) {
    Tagged(this, "CKeySpecDlg", 227);
    setWindowTitle(UiText("KeySpecDlg", "Caption", "密钥说明"));

    text_ = Tagged(new QLineEdit(QString::fromStdString(description), this), "descriptionEdit", 1132);
    // Room for the longest description: 42 Chinese characters.
    text_->setMinimumWidth(text_->fontMetrics().horizontalAdvance(QString(42, QChar(0x4e2d))) + 16);
    auto* label = Tagged(new QLabel(UiText("KeySpecDlg", "Label", "描述："), this), "descriptionLabel");
    auto* ok = Tagged(new QPushButton(UiText("KeySpecDlg", "1", "确定"), this), "okButton", 1);
    auto* cancel = Tagged(new QPushButton(UiText("KeySpecDlg", "2", "返回"), this), "cancelButton", 2);
    // As the default button, OK is also pressed by Enter in the line edit, so that path goes
    // through the same check in accept.
    ok->setDefault(true);

    auto* entry = new QHBoxLayout;
    entry->addWidget(label);
    entry->addWidget(text_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(entry);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &CKeySpecDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The text is trimmed only when read here, while accept checks the untrimmed text.
std::string CKeySpecDlg::Text() const { return TrimmedText(text_->text().toStdString()); }

void CKeySpecDlg::accept() {
    // When the text has a problem, the message is shown in an info box and the dialog stays open.
    // Only text with no problem closes it as accepted.
    if (const auto problem = DescriptionProblem(text_->text().toStdString()))
        ShowMessageBox(this, *problem, HintCaption(), BOX_OK | BOX_ICON_INFO);
    else
        QDialog::accept();
}
