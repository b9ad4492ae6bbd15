/*
 * Builds the key properties dialog over a CKeyProperties object: a read-only facts text, the
 * fingerprint, the current owner trust with a choice list and a change button, and buttons for the
 * passphrase, revoking and closing. The passphrase and revoke buttons are enabled as the
 * properties allow. A trust change hands the chosen index to the properties and rereads their
 * trust text. QtKeyPropertiesUi shows the dialog modally and asks for passphrases through
 * AskPasswordChange.
 */
#include "key_pro_dlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "key_texts.h"
#include "mod_pass_dlg.h"
#include "widget_tags.h"

namespace {

QLineEdit* ReadOnlyField(QWidget* parent, const std::string& text, const char* name, int id) {
    auto* field = Tagged(new QLineEdit(QString::fromStdString(text), parent), name, id);
    field->setReadOnly(true);
    return field;
}

}  // namespace

CKeyProDlg::CKeyProDlg(CKeyProperties& properties, QWidget* parent) : QDialog(parent), properties_(properties) {
    Tagged(this, "CKeyProDlg", 195);
    setWindowTitle(UiText("KeyProDlg", "Caption", "密钥属性"));

    auto* facts = Tagged(new QPlainTextEdit(this), "propertiesText", 1106);
    // The format's lines end in "\r\n"; the edit wants bare line breaks.
    facts->setPlainText(QString::fromStdString(properties_.PropertiesText()).replace(QStringLiteral("\r\n"), "\n"));
    facts->setReadOnly(true);
    // Sized to thirty wide characters by nine lines, so that the facts are shown without
    // scrolling.
    facts->setMinimumSize(facts->fontMetrics().horizontalAdvance(QString(30, QChar(0x4e2d))),
                          facts->fontMetrics().lineSpacing() * 9);
    auto* fingerprint = ReadOnlyField(this, properties_.FingerprintText(), "fingerprintEdit", 1092);
    // Fifty-two copies of a wide letter leave room for the grouped fingerprint.
    fingerprint->setMinimumWidth(fingerprint->fontMetrics().horizontalAdvance(QString(52, QChar('D'))));
    trust_ = ReadOnlyField(this, properties_.TrustText(), "trustEdit", 1093);

    choices_ = Tagged(new QComboBox(this), "trustChoice", 1102);
    for (int c = 0; c < k_trust_choice_count; ++c)
        choices_->addItem(QString::fromStdString(OwnerTrustText(c + 1)));
    choices_->setCurrentIndex(0);
    auto* change_trust = Tagged(new QPushButton(UiText("KeyProDlg", "1095", "修改"), this), "changeTrustButton", 1095);
    auto* change_passphrase =
        Tagged(new QPushButton(UiText("KeyProDlg", "1085", "修改密码"), this), "changePasswordButton", 1085);
    change_passphrase->setEnabled(properties_.CanChangePassphrase());
    auto* revoke = Tagged(new QPushButton(UiText("KeyProDlg", "1124", "吊銷"), this), "revokeButton", 1124);
    revoke->setEnabled(properties_.CanRevoke());
    auto* close = Tagged(new QPushButton(UiText("KeyProDlg", "2", "返回"), this), "returnButton", 2);
    close->setDefault(true);

    auto* form = new QFormLayout;
    form->addRow(Tagged(new QLabel(UiText("KeyProDlg", "1092", "主键指纹"), this), "fingerprintLabel"), fingerprint);
    auto* trust_row = new QHBoxLayout;
    trust_row->addWidget(trust_, 1);
    trust_row->addWidget(choices_);
    trust_row->addWidget(change_trust);
    form->addRow(Tagged(new QLabel(UiText("KeyProDlg", "1093", "主观信任"), this), "trustLabel"), trust_row);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(change_passphrase);
    buttons->addWidget(revoke);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(facts, 1);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(change_trust, &QPushButton::clicked, this, &CKeyProDlg::OnChangeTrust);
    // The result is dropped here; ChangePassphraseAsked shows its own messages.
    connect(change_passphrase, &QPushButton::clicked, this, [this] { properties_.ChangePassphraseAsked(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void CKeyProDlg::OnChangeTrust() {
    properties_.ChangeOwnerTrust(choices_->currentIndex());
    // The properties change their trust text only when the engine has taken the change, so after a
    // failure the field shows the old trust.
    trust_->setText(QString::fromStdString(properties_.TrustText()));
}

void QtKeyPropertiesUi::ShowProperties(CKeyProperties& properties) {
    CKeyProDlg dialog(properties, parent_);
    // exec blocks until the dialog closes, so the properties object outlives the dialog that lives
    // on this stack frame.
    dialog.exec();
}

bool QtKeyPropertiesUi::AskPassphrases(std::string& current, std::string& next) {
    return AskPasswordChange(parent_, current, next);
}
