/*
 * Builds the two key generation dialogs over one base that lays out the name, e-mail and
 * passphrase rows and a progress pane; each subclass adds rows and supplies its values through
 * AddFields. Generate validates the fields and posts the request to the worker with a fresh Relay,
 * whose reports reach OnProgress and OnDone on the dialog's thread. While a run is active the
 * generate button is disabled and closing is refused.
 */
#include "gen_key_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <mutex>

#include "ado_db_thread.h"
#include "dialog_controls.h"
#include "key_gen_form.h"
#include "messages.h"
#include "status_texts.h"
#include "ui_text.h"

// Hands the worker's reports to the dialog on the GUI thread. The dialog
// detaches it when it goes, so a late report is dropped.
class CGenKeyDlgBase::Relay : public KeyGenListener {
public:
    explicit Relay(CGenKeyDlgBase* dialog) : dialog_(dialog) {}
    // Runs on the GUI thread while Post may run on the worker; the shared mutex means a Post
    // either queues its call before the detach or sees null and queues nothing.
    void Detach() {
        std::lock_guard lock(mutex_);
        dialog_ = nullptr;
    }
    void GenProgress(char progress) override {
        Post([progress](CGenKeyDlgBase* d) { d->OnProgress(progress); });
    }
    void GenDone(engine_error result, const std::string& fingerprint, const std::string& reason) override {
        Post([result, fingerprint, reason](CGenKeyDlgBase* d) { d->OnDone(result, fingerprint, reason); });
    }

private:
    template <class Call>
    void Post(Call call) {
        std::lock_guard lock(mutex_);
        if (!dialog_) return;
        // The queued connection with the dialog as context runs the call on the dialog's thread,
        // never on the worker.
        QMetaObject::invokeMethod(
            dialog_, [dialog = dialog_, call = std::move(call)] {
                // A call queued just before the dialog went can still be pending, so its own
                // QPointer copy is checked again when it runs.
                if (dialog) call(dialog);
            },
            Qt::QueuedConnection);
    }

    std::mutex mutex_;
    QPointer<CGenKeyDlgBase> dialog_;
};

namespace {

QLabel* Label(QWidget* parent, const QString& text) { return new QLabel(text, parent); }

}  // namespace

CGenKeyDlgBase::CGenKeyDlgBase(int code, const char* section, const char* name, int id, CAdoDbThread& worker,
                               Prompter& prompter, QWidget* parent)
    : QDialog(parent), code_(code), section_(section), worker_(worker), prompter_(prompter) {
    Tagged(this, name, id);

    name_ = Tagged(new QLineEdit(this), "nameEdit", 1061);
    email_ = Tagged(new QLineEdit(this), "emailEdit", 1088);
    passphrase_ = Tagged(new QLineEdit(this), "passphraseEdit", 1092);
    passphrase_again_ = Tagged(new QLineEdit(this), "passphraseAgainEdit", 1093);
    auto* show = Tagged(new QCheckBox(Text("1097", "显示密码"), this), "showPasswordCheck", 1097);
    MaskUntilTicked(show, {passphrase_, passphrase_again_});
    form_ = new QFormLayout;
    form_->addRow(Label(this, Text("1061", "用户名")), name_);
    form_->addRow(Label(this, Text("1088", "Email地址")), email_);
    form_->addRow(Label(this, Text("1092", "密码")), passphrase_);
    form_->addRow(Label(this, Text("1093", "重复密码")), passphrase_again_);
    form_->addRow(QString(), show);

    auto* hint = Tagged(new QLabel(Text("1147", "密钥生成时请不停的随机按键盘或移动鼠标"), this), "progressLabel", 1147);
    progress_ = Tagged(new QTextEdit(this), "progressPane", 1106);
    progress_->setReadOnly(true);
    progress_->setMinimumHeight(90);
    generate_ = Tagged(new QPushButton(Text("1", "生成"), this), "generateButton", 1);
    auto* cancel = Tagged(new QPushButton(Text("2", "取消"), this), "cancelButton", 2);
    generate_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(generate_);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form_);
    layout->addWidget(hint);
    layout->addWidget(progress_, 1);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    name_->installEventFilter(this);
    connect(generate_, &QPushButton::clicked, this, &CGenKeyDlgBase::Generate);
    connect(cancel, &QPushButton::clicked, this, &CGenKeyDlgBase::reject);
}

CGenKeyDlgBase::~CGenKeyDlgBase() {
    if (relay_) relay_->Detach();
}

QString CGenKeyDlgBase::Text(const char* key, const char* default_text) const {
    return UiText(section_, key, default_text);
}

std::string CGenKeyDlgBase::MessageText(const char* key, const char* default_text) const {
    return KeyGenMessage(code_, key, default_text);
}

bool CGenKeyDlgBase::eventFilter(QObject* watched, QEvent* event) {
    // When the name field loses focus, SuggestEmail gets the name and the current address; an
    // empty result leaves the address as it is, anything else overwrites it.
    if (watched == name_ && event->type() == QEvent::FocusOut) {
        const std::string email = SuggestEmail(name_->text().toStdString(), email_->text().toStdString());
        if (!email.empty()) email_->setText(QString::fromStdString(email));
    }
    return QDialog::eventFilter(watched, event);
}

void CGenKeyDlgBase::reject() {
    // While the worker runs, 取消 and the window's close button only show the busy message;
    // otherwise generated_ is cleared so a rejected dialog never reports a key.
    if (generating_) {
        ShowMessage(prompter_, MessageText("Busy", "正在生成密钥不能关闭对话!"), HintCaption(), BOX_OK | BOX_ICON_INFO);
        return;
    }
    generated_ = false;
    QDialog::reject();
}

void CGenKeyDlgBase::Generate() {
    KeyGenFields fields;
    fields.name = name_->text().toStdString();
    fields.email = email_->text().toStdString();
    fields.passphrase = passphrase_->text().toStdString();
    fields.passphrase_again = passphrase_again_->text().toStdString();
    AddFields(fields);
    std::optional<KeyGenRequest> request = ValidateKeyGen(code_, fields, prompter_);
    // A refused form starts no run and leaves the dialog as it was.
    if (!request) return;

    progress_->setPlainText(QString::fromStdString(MessageText("Generating", "正在生成密钥...\r\n")));
    generated_ = false;
    fingerprint_.clear();
    // Set before posting, so reject already refuses while the request still waits in the queue.
    SetGenerating(true);
    // A relay from an earlier run is cut off, so only this request's reports reach the dialog.
    if (relay_) relay_->Detach();
    relay_ = std::make_shared<Relay>(this);
    // Refused only once the worker has stopped: the program is ending.
    if (!worker_.Post(std::move(*request), relay_)) {
        // A refused Post never calls the listener, so the dialog ends the busy state itself and
        // closes through QDialog::reject, past its own busy check.
        SetGenerating(false);
        QDialog::reject();
    }
}

void CGenKeyDlgBase::OnProgress(char progress) {
    // The character is inserted at the document end so it continues the text already shown, and
    // the pane is scrolled to the bottom to keep the newest output visible.
    QTextCursor end(progress_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(QString(QChar::fromLatin1(progress)));
    progress_->verticalScrollBar()->setValue(progress_->verticalScrollBar()->maximum());
}

void CGenKeyDlgBase::OnDone(engine_error result, const std::string& fingerprint, const std::string& reason) {
    // Ends the busy state first, so after a failure the button works again and 取消 is no longer
    // refused.
    SetGenerating(false);
    if (result == GPGME_No_Error) {
        generated_ = true;
        fingerprint_ = fingerprint;
        QDialog::accept();
    } else if (result == GPGME_Canceled) {
        // Only the worker's stop at shut-down cancels a generation.
        QDialog::reject();
    } else {
        std::string text = MessageText("Failed", "密钥生成失败:%s");
        // The engine's own words win over the code's text; in "X %s Y" only the first placeholder
        // is replaced, giving "X why Y".
        const std::string why = reason.empty() ? EngineErrorText(result) : reason;
        // A configured text without the placeholder still shows the reason.
        if (const size_t at = text.find("%s"); at != std::string::npos)
            text.replace(at, 2, why);
        else
            text += why;
        ShowMessage(prompter_, text, HintCaption(), BOX_OK | BOX_ICON_WARNING);
    }
}

void CGenKeyDlgBase::SetGenerating(bool generating) {
    generating_ = generating;
    generate_->setEnabled(!generating);
}

CGenKeyDlg::CGenKeyDlg(CAdoDbThread& worker, Prompter& prompter, QWidget* parent)
    : CGenKeyDlgBase(k_gen_normal, "GenKeyDlg", "CGenKeyDlg", 192, worker, prompter, parent) {
    setWindowTitle(Text("0", "生成密钥(普通模式)"));
    rsa_ = Tagged(new QCheckBox(Text("1101", "使用RSA密钥"), this), "rsaCheck", 1101);
    rsa_->setChecked(true);
    Form()->addRow(QString(), rsa_);
}

// Kind 6 when ticked, else 1: the same numbers as the expert list's "RSA and RSA (PGP)" and "DSA
// and ELG (default)".
void CGenKeyDlg::AddFields(KeyGenFields& fields) const { fields.kind = rsa_->isChecked() ? 6 : 1; }

CGenKeyExpDlg::CGenKeyExpDlg(CAdoDbThread& worker, Prompter& prompter, QWidget* parent)
    : CGenKeyDlgBase(k_gen_expert, "GenKeyExpDlg", "CGenKeyExpDlg", 193, worker, prompter, parent) {
    setWindowTitle(Text("0", "生成密钥(专家模式)"));
    kind_ = Tagged(new QComboBox(this), "kindCombo", 1102);
    // The list order is the kind number.
    for (const char* kind : {"DSA and ELG (default)", "DSA and RSA", "DSA sign only", "RSA sign only",
                             "RSA sign and encrypt", "RSA and RSA (PGP)"})
        kind_->addItem(QString::fromLatin1(kind));
    // Index 5 is kind 6, the same default the normal dialog starts with.
    kind_->setCurrentIndex(5);
    // The 1024-4096 label is only shown; AddFields passes the text on as typed.
    length_ = Tagged(new QLineEdit(QStringLiteral("2048"), this), "lengthEdit", 1083);
    comment_ = Tagged(new QLineEdit(this), "commentEdit", 1123);
    never_expires_ = Tagged(new QCheckBox(Text("1103", "从不过期"), this), "neverExpiresCheck", 1103);
    never_expires_->setChecked(true);
    expiry_ = Tagged(new QDateEdit(QDate::currentDate(), this), "expiryPicker", 1104);
    expiry_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    expiry_->setCalendarPopup(true);
    // Starts disabled because the never-expires box starts ticked; the toggle below keeps it
    // enabled exactly when the box is clear.
    expiry_->setEnabled(false);

    auto* length_row = new QHBoxLayout;
    length_row->addWidget(length_, 1);
    length_row->addWidget(new QLabel(QStringLiteral("1024-4096"), this));
    auto* expiry_row = new QHBoxLayout;
    expiry_row->addWidget(expiry_, 1);
    expiry_row->addWidget(never_expires_);
    // Each index counts rows already inserted, so the final order is kind, length, name, e-mail,
    // comment, expiry, passphrase, repeat, show.
    Form()->insertRow(0, Label(this, Text("1102", "密钥类型")), kind_);
    Form()->insertRow(1, Label(this, Text("1083", "长度(位)")), length_row);
    Form()->insertRow(4, Label(this, Text("1123", "备注(可选)")), comment_);
    Form()->insertRow(5, Label(this, Text("1104", "密钥期限")), expiry_row);

    connect(never_expires_, &QCheckBox::toggled, expiry_, [this](bool never) { expiry_->setEnabled(!never); });
}

void CGenKeyExpDlg::AddFields(KeyGenFields& fields) const {
    fields.kind = kind_->currentIndex() + 1;
    fields.length = length_->text().toStdString();
    fields.comment = comment_->text().toStdString();
    fields.never_expires = never_expires_->isChecked();
    const QDate date = expiry_->date();
    fields.year = date.year();
    fields.month = date.month();
    fields.day = date.day();
}
