/*
 * Drives the text page's six operations without widgets. Each operation builds an Operation guard,
 * which refuses while the key page is busy or a file batch runs and otherwise reads the ticked
 * keys and holds the key page guard. Each then checks the keys its kind needs, fills the job
 * through SetUpJob, calls a text_ops wrapper, and shows the result in the opposite pane. The
 * guard's destructor clears the passphrase cache and the wait cursor, so a typed passphrase lasts
 * for one operation. Each split button keeps its own current command; ChooseCommand sets it, and
 * Run dispatches any command.
 */
#include "text_page_logic.h"

#include <optional>

#include "batch_state.h"
#include "config.h"
#include "install_check.h"
#include "key_choice.h"
#include "key_page_logic.h"
#include "messages.h"
#include "text_ops.h"
#include "ui_text.h"
#include "util.h"

namespace {

constexpr const char* k_section = "TextDEngPageMsg";

// One menu command: the split button that owns it and the key and fallback text of its caption.
struct CommandEntry {
    int command;
    int button;
    const char* key;
    const char* text;
};

constexpr CommandEntry k_commands[] = {
    {CMD_ENCRYPT_CLIPBOARD, SPLIT_CLIPBOARD, "32809", "加密剪贴板文本"},
    {CMD_SIGN_CLIPBOARD, SPLIT_CLIPBOARD, "13", "签名剪贴板文本"},
    {CMD_DECRYPT_CLIPBOARD, SPLIT_CLIPBOARD, "14", "解密/验证剪贴板文本"},
    {CMD_SIGN_LEFT, SPLIT_PANE, "1126", "签名左框文本"},
    {CMD_ENCRYPT_LEFT, SPLIT_PANE, "15", "加密左框文本"},
    {CMD_DECRYPT_RIGHT, SPLIT_PANE, "16", "解密/验证右框文本"},
};

// A linear search over the table; any command not listed gives null.
const CommandEntry* FindCommand(int command) {
    for (const CommandEntry& entry : k_commands)
        if (entry.command == command) return &entry;
    return nullptr;
}

}  // namespace

// The guard of one operation: refused while the key page or a file batch
// is busy; otherwise the key page is busy and its mutex held until the
// operation ends, and the ticked keys are read.
class TextPageLogic::Operation {
public:
    // The keys are read only when neither the key page nor a batch is busy. A guard that is not
    // granted, or was never built, leads to the refusal box. SweepEngineProcesses runs only for a
    // granted operation.
    explicit Operation(TextPageLogic& page) : page_(page) {
        const TextPageParts& parts = page.parts_;
        // The keys are read first: reading takes the key page's mutex,
        // which the guard then holds.
        if (!parts.keyPage.IsBusy() && !parts.batches.Running()) {
            parts.keys.ChosenKeys(recipients, signers);
            guard_.emplace(parts.keyPage, KeyPageLogic::Guard::QUIET);
        }
        if (!guard_ || !*guard_) {
            page.Refuse("1", "操作进在进行,不能多任务处理.", BOX_ICON_INFO);
            return;
        }
        SweepEngineProcesses();
    }
    // A refused operation never set the wait cursor, so its destructor does nothing. A granted one
    // clears the passphrase cache, which keeps passphrases from reaching a later operation.
    ~Operation() {
        if (!*this) return;
        page_.cache_.Clear();
        page_.view_.SetWaitCursor(false);
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    explicit operator bool() const { return guard_ && *guard_; }

    std::vector<std::string> recipients, signers;

private:
    TextPageLogic& page_;
    std::optional<KeyPageLogic::Guard> guard_;
};

TextPageLogic::TextPageLogic(TextPageParts parts, TextPageView& view)
    : parts_(parts), view_(view), job_(parts.ui, parts.prompter, no_report_, cache_, parts.names) {
    // Any nonzero stored value turns armor on.
    armor_ = ParseIniInt(ReadSetting("PgpSettings", "TextArmor")) != 0;
}

void TextPageLogic::SetArmor(bool on) {
    armor_ = on;
    // The new setting is saved as soon as it changes, not at exit.
    IniWrite("PgpSettings", "TextArmor", on ? "1" : "0");
}

void TextPageLogic::Refuse(const char* key, const char* text, unsigned icon) {
    // Refusal boxes always carry an OK button, under the hint caption.
    ShowMessage(parts_.prompter, GetUiText(k_section, key, text), HintCaption(), BOX_OK | icon);
}

void TextPageLogic::SetUpJob(const std::vector<std::string>& recipients, const std::vector<std::string>& signers) {
    // Clearing messageRecipients and stopBatch keeps an earlier operation's message keys, or an
    // earlier Stop, from carrying over. sigType becomes 2 for clear text and 0 otherwise. The wait
    // cursor set here is turned off by ~Operation.
    job_.recipients = recipients;
    job_.signerKeys = signers;
    job_.messageRecipients.clear();
    job_.sigType = clear_signature_ ? 2 : 0;
    job_.alwaysTrust = 1;
    job_.armorOutput = armor_;
    job_.stopBatch = 0;
    view_.SetWaitCursor(true);
}

int TextPageLogic::EncryptKindRefusal(bool clipboard, const std::vector<std::string>& recipients,
                                      const std::vector<std::string>& signers) {
    // Kind 0 (password) needs no keys. Kind 2 checks only for a signer here; an empty recipient
    // list is caught later by NoRecipient inside SignEncryptText.
    if (encrypt_kind_ == 1 && recipients.empty()) {
        Refuse("2", "必须至少选择一个加密公钥(可以选择多个).", BOX_ICON_INFO);
        return TEXT_REFUSED;
    }
    if (encrypt_kind_ == 2 && signers.empty()) {
        if (clipboard)
            Refuse("4", "签名加密必须选择一个私钥(公钥可以选择多个).", BOX_ICON_INFO);
        else
            Refuse("3", "签名加密必须选择一个私钥(并可同时选择多个公钥).", BOX_ICON_INFO);
        return TEXT_REFUSED;
    }
    return TEXT_OK;
}

int TextPageLogic::EncryptPane() {
    Operation op(*this);
    if (!op) return TEXT_REFUSED;
    if (const int refusal = EncryptKindRefusal(false, op.recipients, op.signers)) return refusal;
    SetUpJob(op.recipients, op.signers);
    const std::string input = view_.PaneText(PANE_LEFT);
    std::string output;
    int rc = TEXT_FAILED;
    // The text is read from the left pane and the result goes to the right pane. Any kind other
    // than 0 or 1 signs and encrypts.
    if (encrypt_kind_ == 0)
        rc = EncryptTextWithPassword(job_, input, output);
    else if (encrypt_kind_ == 1)
        rc = EncryptText(job_, input, output);
    else
        rc = SignEncryptText(job_, input, output);
    if (rc == TEXT_OK) view_.ShowPaneText(PANE_RIGHT, output);
    return rc;
}

int TextPageLogic::SignPane() {
    Operation op(*this);
    if (!op) return TEXT_REFUSED;
    if (op.signers.empty()) {
        Refuse("5", "签名必须选择一个私钥.", BOX_ICON_INFO);
        return TEXT_REFUSED;
    }
    SetUpJob(op.recipients, op.signers);
    std::string output;
    const int rc = SignText(job_, view_.PaneText(PANE_LEFT), output);
    if (rc == TEXT_OK) view_.ShowPaneText(PANE_RIGHT, output);
    return rc;
}

bool TextPageLogic::Decryptable(int kind) {
    // Only encrypted and signed text pass. TEXT_UNREADABLE and TEXT_UNKNOWN both get the
    // unknown-data message.
    if (kind == TEXT_ENCRYPTED || kind == TEXT_SIGNED) return true;
    if (kind == TEXT_DETACHED)
        Refuse("9", "OpenPGP分离签名数据.", BOX_ICON_ERROR);
    else if (kind == TEXT_KEYS)
        Refuse("10", "OpenPGP密钥数据.", BOX_ICON_ERROR);
    else
        Refuse("11", "未知数据类型.", BOX_ICON_ERROR);
    return false;
}

int TextPageLogic::DecryptVerifyPane() {
    Operation op(*this);
    if (!op) return TEXT_REFUSED;
    const std::string input = view_.PaneText(PANE_RIGHT);
    // An empty right pane is refused with no box.
    if (input.empty()) return TEXT_REFUSED;
    const int kind = ClassifyText(input);
    if (!Decryptable(kind)) return TEXT_REFUSED;
    SetUpJob(op.recipients, op.signers);
    std::string output;
    const wipe_on_exit wiper(output);
    // Classification has already limited kind to encrypted or signed: encrypted text is decrypted,
    // and signed text is verified.
    const int rc = kind == TEXT_ENCRYPTED ? DecryptText(job_, input, output) : VerifyText(job_, input, output);
    if (rc == TEXT_OK) view_.ShowPaneText(PANE_LEFT, output);
    return rc;
}

bool TextPageLogic::ReadClipboard(std::string& text) {
    clipboard_port* port = clipboard_get_port();
    std::string read;
    const engine_error err = port ? port->read_text(read) : GPGME_Clip_Open;
    // Success needs a text that is not empty. Clip_Get and an empty read both give the "clipboard
    // empty" box; other errors are shown as engine errors.
    if (!err && !read.empty()) {
        text.swap(read);
        return true;
    }
    if (err && err != GPGME_Clip_Get)
        ShowEngineError(parts_.prompter, err, nullptr, HintCaption(), BOX_OK | BOX_ICON_ERROR);
    else
        Refuse("12", "剪贴板为空.", BOX_ICON_INFO);
    return false;
}

int TextPageLogic::EncryptClipboard() {
    Operation op(*this);
    if (!op) return TEXT_REFUSED;
    if (const int refusal = EncryptKindRefusal(true, op.recipients, op.signers)) return refusal;
    std::string text, written;
    const wipe_on_exit wiper(text);
    // The clipboard is read only after the key checks. It is copied into the left pane before the
    // job runs, so that pane changes even when the operation fails.
    if (!ReadClipboard(text)) return TEXT_CLIPBOARD_EMPTY;
    view_.ShowPaneText(PANE_LEFT, text);
    SetUpJob(op.recipients, op.signers);
    int rc = TEXT_FAILED;
    if (encrypt_kind_ == 0)
        rc = EncryptClipboardWithPassword(job_, text, written);
    else if (encrypt_kind_ == 1)
        rc = ::EncryptClipboard(job_, text, written);
    else
        rc = SignEncryptClipboard(job_, text, written);
    if (rc == TEXT_OK) view_.ShowPaneText(PANE_RIGHT, written);
    return rc;
}

int TextPageLogic::SignClipboard() {
    Operation op(*this);
    if (!op) return TEXT_REFUSED;
    if (op.signers.empty()) {
        Refuse("5", "签名必须选择一个私钥.", BOX_ICON_INFO);
        return TEXT_REFUSED;
    }
    std::string text, written;
    const wipe_on_exit wiper(text);
    if (!ReadClipboard(text)) return TEXT_CLIPBOARD_EMPTY;
    view_.ShowPaneText(PANE_LEFT, text);
    SetUpJob(op.recipients, op.signers);
    const int rc = ::SignClipboard(job_, text, written);
    if (rc == TEXT_OK) view_.ShowPaneText(PANE_RIGHT, written);
    return rc;
}

int TextPageLogic::DecryptVerifyClipboard() {
    Operation op(*this);
    if (!op) return TEXT_REFUSED;
    std::string text;
    if (!ReadClipboard(text)) return TEXT_CLIPBOARD_EMPTY;
    // Text is classified before it is shown, so refused data never reaches the right pane.
    // Verifying uses VerifyText and leaves the clipboard alone; decrypting replaces it.
    const int kind = ClassifyText(text);
    if (!Decryptable(kind)) return TEXT_REFUSED;
    view_.ShowPaneText(PANE_RIGHT, text);
    SetUpJob(op.recipients, op.signers);
    std::string plain;
    const wipe_on_exit wiper(plain);
    const int rc = kind == TEXT_ENCRYPTED ? DecryptClipboard(job_, text, plain) : VerifyText(job_, text, plain);
    if (rc == TEXT_OK) view_.ShowPaneText(PANE_LEFT, plain);
    return rc;
}

int TextPageLogic::CurrentCommand(int button) const {
    // Any button other than SPLIT_CLIPBOARD reads the pane command.
    return button == SPLIT_CLIPBOARD ? clipboard_command_ : pane_command_;
}

std::string TextPageLogic::CommandCaption(int command) {
    const CommandEntry* entry = FindCommand(command);
    return entry ? GetUiText("TextDEngPage", entry->key, entry->text) : std::string();
}

int TextPageLogic::ChooseCommand(int command) {
    const CommandEntry* entry = FindCommand(command);
    if (!entry) return TEXT_REFUSED;
    (entry->button == SPLIT_CLIPBOARD ? clipboard_command_ : pane_command_) = command;
    view_.SetSplitCaption(entry->button, CommandCaption(command));
    return Run(command);
}

int TextPageLogic::RunCurrent(int button) { return Run(CurrentCommand(button)); }

int TextPageLogic::Run(int command) {
    switch (command) {
    case CMD_ENCRYPT_CLIPBOARD: return EncryptClipboard();
    case CMD_SIGN_CLIPBOARD: return SignClipboard();
    case CMD_DECRYPT_CLIPBOARD: return DecryptVerifyClipboard();
    case CMD_SIGN_LEFT: return SignPane();
    case CMD_ENCRYPT_LEFT: return EncryptPane();
    case CMD_DECRYPT_RIGHT: return DecryptVerifyPane();
    // Unknown commands are refused without a box.
    default: return TEXT_REFUSED;
    }
}

void TextPageLogic::Stop() {
    // The stop flag is always set. A cancel is sent only when an engine context exists.
    job_.stopBatch = 1;
    if (job_.ctx) ctx_cancel(job_.ctx);
}
