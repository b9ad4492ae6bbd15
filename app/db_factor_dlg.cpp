/*
 * Builds a dialog with a plain-text factor edit, its label, a notice and OK and cancel buttons. OK
 * goes through the overridden accept, which closes the dialog only when FactorAcceptable takes the
 * text, while cancel rejects at once. The caller reads Factor after the dialog returns.
 */
#include "db_factor_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialog_controls.h"
#include "login.h"

CDbFactorDlg::CDbFactorDlg(QWidget* parent) : QDialog(parent) {
    Tagged(this, "CDbFactorDlg", 235);
    setWindowTitle(UiText("SnDlg", "FactorCaption", "请输入数据库加密因子"));

    factor_ = Tagged(new QLineEdit(this), "factorEdit", 1132);
    auto* label = Tagged(new QLabel(UiText("SnDlg", "FactorLabel", "加密因子："), this), "factorLabel", 1044);
    auto* message = Tagged(new QLabel(UiText("SnDlg", "1098", "为确保安全请在加密盘中使用本软件"), this),
                           "messageStatic", 1098);
    auto* ok = Tagged(new QPushButton(UiText("SnDlg", "1", "确定"), this), "okButton", 1);
    auto* cancel = Tagged(new QPushButton(UiText("SnDlg", "2", "返回"), this), "cancelButton", 2);
    // Enter presses OK, so it runs the same check.
    ok->setDefault(true);

    auto* entry = new QHBoxLayout;
    entry->addWidget(label);
    entry->addWidget(factor_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(entry);
    layout->addWidget(message);
    layout->addLayout(buttons);

    // Bound to the override, not QDialog::accept, so that the check applies.
    connect(ok, &QPushButton::clicked, this, &CDbFactorDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString CDbFactorDlg::Factor() const { return factor_->text(); }

void CDbFactorDlg::accept() {
    // When the text is refused, the dialog stays open and this method shows nothing.
    if (FactorAcceptable(Factor().toStdString())) QDialog::accept();
}
