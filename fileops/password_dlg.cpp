/*
 * Builds the password dialogs. The base constructor lays out an empty top area, the prompt, a
 * labelled masked edit with its show-password box, and an accept/reject row. done() copies the
 * edit's text into password_ only on acceptance and clears the edit whichever way the dialog
 * closes. CPassword1Dlg fills the top area with the message's recipient keys and widens the dialog
 * to fit them. CPassword2Dlg refuses an empty entry. The destructor wipes password_, so the
 * reference returned by Password() must be copied before the dialog is destroyed.
 */
#include "password_dlg.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>
#include <openssl/crypto.h>

#include <algorithm>

#include "dialog_controls.h"
#include "message_box.h"
#include "messages.h"

CPasswordDlg::CPasswordDlg(const Ids& ids, const std::string& title, const std::string& prompt, QWidget* parent)
    : QDialog(parent), section_(ids.section) {
    Tagged(this, ids.name, ids.dialog);
    setWindowTitle(title.empty() ? Text("Caption", "请输入密码") : QString::fromStdString(title));

    // top_ starts empty and is added to the layout first, so anything a subclass puts into Top()
    // after this constructor still appears above the prompt.
    top_ = new QVBoxLayout;
    // The engine's prompts end in a line break that would only leave a gap.
    auto* prompt_label =
        Tagged(new QLabel(prompt.empty() ? Message("1", "请输入密码信息") : QString::fromStdString(prompt).trimmed(), this),
               "promptStatic", ids.prompt);
    prompt_label->setWordWrap(true);
    // Plain text, so characters in an engine prompt that look like markup are shown as they are.
    prompt_label->setTextFormat(Qt::PlainText);
    // The label's text key is the control id written as a number, so id 1039 looks up key "1039"
    // in the dialog's section.
    auto* label = Tagged(new QLabel(Text(std::to_string(ids.label).c_str(), "请输入私钥密码"), this), "passwordLabel",
                         ids.label);
    edit_ = Tagged(new QLineEdit(this), "passwordEdit", ids.edit);
    label->setBuddy(edit_);
    auto* show = Tagged(new QCheckBox(Text(std::to_string(ids.show).c_str(), "显示密码"), this), "showPasswordCheck",
                        ids.show);
    MaskUntilTicked(show, {edit_});

    auto* entry = new QHBoxLayout;
    entry->addWidget(edit_, 1);
    entry->addWidget(show);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top_);
    layout->addWidget(prompt_label);
    layout->addWidget(label);
    layout->addLayout(entry);
    // Spare height goes below the edit, not between the texts.
    layout->addStretch(1);
    layout->addLayout(AcceptRejectRow(this, section_.c_str(), "确定(&O)", "返回(&O)"));
    setMinimumWidth(400);
    edit_->setFocus();

}

// Overwrites the string's bytes before its memory is freed; password_ is only ever filled in
// done().
CPasswordDlg::~CPasswordDlg() { OPENSSL_cleanse(password_.data(), password_.size()); }

QString CPasswordDlg::Text(const char* key, const char* default_text) const {
    return UiText(section_.c_str(), key, default_text);
}

QString CPasswordDlg::Message(const char* key, const char* default_text) const {
    // Messages come from the section name with "Msg" appended, so "CPassword2Dlg" reads its
    // messages from "CPassword2DlgMsg".
    return UiText((section_ + "Msg").c_str(), key, default_text);
}

void CPasswordDlg::done(int result) {
    // Any result other than Accepted, including closing the window, counts as cancelled, and
    // password_ then keeps its previous value, which is empty unless an earlier accept filled it.
    cancelled_ = result != QDialog::Accepted;
    if (!cancelled_) password_ = edit_->text().toStdString();
    // The text leaves the window with it, whichever way it closed.
    edit_->clear();
    QDialog::done(result);
}

CPassword1Dlg::CPassword1Dlg(const std::string& title, const std::string& prompt,
                             const std::vector<std::string>& recipients, QWidget* parent)
    : CPasswordDlg({"CPassword1Dlg", 104, "Password1Dlg", 1028, 1039, 1005, 1141}, title, prompt, parent) {
    auto* list_label = Tagged(new QLabel(Text("1136", "加密公钥列表"), this), "recipientLabel", 1136);
    auto* list = Tagged(new QListWidget(this), "recipientList", 1135);
    int widest = 0;
    for (const std::string& line : recipients) {
        list->addItem(QString::fromStdString(line));
        // Measures the item that was just appended, so widest ends as the pixel width of the
        // longest recipient line.
        widest = std::max(widest, list->fontMetrics().horizontalAdvance(list->item(list->count() - 1)->text()));
    }
    // Wide enough for the usual user id and key id; longer lines scroll.
    setMinimumWidth(std::clamp(widest + 60, minimumWidth(), 720));
    // Room for four lines; more scroll.
    list->setFixedHeight(list->fontMetrics().lineSpacing() * 4 + 2 * list->frameWidth() + 12);
    // These controls go into top_, which places them above the prompt.
    Top()->addWidget(list_label);
    Top()->addWidget(list);
}

CPassword2Dlg::CPassword2Dlg(const std::string& title, const std::string& prompt, QWidget* parent)
    : CPasswordDlg({"CPassword2Dlg", 117, "Password2Dlg", 1139, 1138, 1137, 1142}, title, prompt, parent) {}

void CPassword2Dlg::accept() {
    // The check runs before CPasswordDlg::accept, so done() is never reached with an empty entry
    // and the dialog stays open after the message box.
    if (Edit()->text().isEmpty()) {
        ShowMessageBox(this, Message("2", "输入密码不能为空!").toStdString(), HintCaption(), BOX_OK | BOX_ICON_INFO);
        return;
    }
    CPasswordDlg::accept();
}
