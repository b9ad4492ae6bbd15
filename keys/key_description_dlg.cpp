/*
 * Shows the dialog that edits a key's description in one line edit filled with the current text.
 * accept() keeps the dialog open, with the reason shown, while DescriptionProblem objects to the
 * untrimmed text. Text() gives the trimmed entry.
 */
#include "key_description_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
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

    auto* entry = new QHBoxLayout;
    entry->addWidget(label);
    entry->addWidget(text_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(entry);
    layout->addLayout(AcceptRejectRow(this, "KeySpecDlg", "确定", "返回"));
}

std::string CKeySpecDlg::Text() const { return TrimmedText(text_->text().toStdString()); }

void CKeySpecDlg::accept() {
    if (const auto problem = DescriptionProblem(text_->text().toStdString()))
        ShowMessageBox(this, *problem, HintCaption(), BOX_OK | BOX_ICON_INFO);
    else
        QDialog::accept();
}
