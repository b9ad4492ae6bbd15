// The key generation's windows: the first-key tip, the mode chooser and
// the two generation dialogs, shown modally over the parent window.
#pragma once

#include <QPointer>
#include <QWidget>

#include "key_gen_ui.h"

class CAdoDbThread;
class Prompter;

class QtKeyGenUi : public KeyGenUi {
public:
    // The worker and the prompter must outlive this object.
    QtKeyGenUi(QWidget* parent, CAdoDbThread& worker, Prompter& prompter)
        : parent_(parent), worker_(worker), prompter_(prompter) {}

    bool AskFirstKey(bool& dont_show_again) override;
    int ChooseKeyGenMode() override;
    std::string GenerateKey(int mode) override;

private:
    QPointer<QWidget> parent_;
    CAdoDbThread& worker_;
    Prompter& prompter_;
};
