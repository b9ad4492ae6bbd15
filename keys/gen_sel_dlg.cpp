/*
 * Offers the choice of key generation mode as radio buttons, normal checked by default, and Mode
 * reads the checked button once the dialog has closed.
 */
#include "gen_sel_dlg.h"

#include <QRadioButton>
#include <QVBoxLayout>

#include "dialog_controls.h"
#include "key_gen_form.h"

CGenSelDlg::CGenSelDlg(QWidget* parent) : QDialog(parent) {
    Tagged(this, "CGenSelDlg", 191);
    setWindowTitle(UiText("GenSelDlg", "0", "初始化密钥串"));

    normal_ = Tagged(new QRadioButton(UiText("GenSelDlg", "1100", "生成GnuPG密钥对(普通模式)"), this), "normalRadio", 1100);
    expert_ = Tagged(new QRadioButton(UiText("GenSelDlg", "1079", "生成GnuPG密钥对(专家模式)"), this), "expertRadio", 1079);
    auto* copy = Tagged(new QRadioButton(UiText("GenSelDlg", "1080", "从其他位置复制密钥"), this), "copyRadio", 1080);
    // Hidden, so the user cannot pick it.
    copy->hide();
    normal_->setChecked(true);
    auto* layout = new QVBoxLayout(this);
    for (QRadioButton* r : {normal_, expert_, copy}) layout->addWidget(r);
    layout->addSpacing(8);
    layout->addLayout(AcceptRejectRow(this, "GenSelDlg", "确定", "取消"));
}

int CGenSelDlg::Mode() const {
    if (result() != Accepted) return -1;
    if (normal_->isChecked()) return k_gen_normal;
    // 3 comes only when neither visible button is checked.
    return expert_->isChecked() ? k_gen_expert : 3;
}
