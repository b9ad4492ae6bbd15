/*
 * Builds the modal offer to generate a first key pair: a wrapped question, a "不再显示该提示" box that
 * starts ticked, and 是/否 buttons. The buttons end the dialog as accepted or rejected, and the
 * caller reads AnsweredYes and DontShowAgain once it has closed.
 */
#include "key_gen_tip_dlg.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialog_controls.h"

CKeyGenTipDlg::CKeyGenTipDlg(QWidget* parent) : QDialog(parent) {
    Tagged(this, "CKeyGenTipDlg", 219);
    setWindowTitle(UiText("KeyGenTipDlg", "0", "提示"));

    auto* question = Tagged(new QLabel(UiText("KeyGenTipDlg", "1098", "系统未找到可用的密钥,是否要生成密钥对?"), this),
                            "questionStatic", 1098);
    question->setWordWrap(true);
    dont_show_again_ =
        Tagged(new QCheckBox(UiText("KeyGenTipDlg", "1097", "不再显示该提示"), this), "dontShowAgainCheck", 1097);
    // Starts ticked, so a user who answers without touching the box gets DontShowAgain true.
    dont_show_again_->setChecked(true);
    auto* yes = Tagged(new QPushButton(UiText("KeyGenTipDlg", "1", "是"), this), "yesButton", 1);
    auto* no = Tagged(new QPushButton(UiText("KeyGenTipDlg", "2", "否"), this), "noButton", 2);
    // Enter must not start a generation the user did not choose.
    no->setDefault(true);

    // The check box sits in the button row, and the stretch pushes 是 and 否 to the right edge.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(dont_show_again_);
    buttons->addStretch();
    buttons->addWidget(yes);
    buttons->addWidget(no);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(question);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    // accept and reject set the result that AnsweredYes compares with Accepted; closing the window
    // also rejects.
    connect(yes, &QPushButton::clicked, this, &QDialog::accept);
    connect(no, &QPushButton::clicked, this, &QDialog::reject);
}

bool CKeyGenTipDlg::DontShowAgain() const { return dont_show_again_->isChecked(); }
