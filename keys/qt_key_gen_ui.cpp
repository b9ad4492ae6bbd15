/*
 * Runs the key generation windows modally over the parent: the tip before a first key, the mode
 * chooser, then the normal or the expert generator. The generator dialogs are given the worker and
 * the prompter.
 */
#include "qt_key_gen_ui.h"

#include <memory>

#include "gen_key_dlg.h"
#include "gen_sel_dlg.h"
#include "key_gen_form.h"
#include "key_gen_tip_dlg.h"

bool QtKeyGenUi::AskFirstKey(bool& dont_show_again) {
    CKeyGenTipDlg dialog(parent_);
    dialog.exec();
    // The don't-show-again choice is read after exec returns, whatever the answer was.
    dont_show_again = dialog.DontShowAgain();
    return dialog.AnsweredYes();
}

int QtKeyGenUi::ChooseKeyGenMode() {
    CGenSelDlg dialog(parent_);
    dialog.exec();
    return dialog.Mode();
}

std::string QtKeyGenUi::GenerateKey(int mode) {
    std::unique_ptr<CGenKeyDlgBase> dialog;
    if (mode == k_gen_normal)
        dialog = std::make_unique<CGenKeyDlg>(worker_, prompter_, parent_);
    else if (mode == k_gen_expert)
        dialog = std::make_unique<CGenKeyExpDlg>(worker_, prompter_, parent_);
    else
        return {};
    dialog->exec();
    return dialog->Generated() ? dialog->Fingerprint() : std::string();
}
