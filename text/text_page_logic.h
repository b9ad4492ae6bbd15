// The text page without widgets: the guard every operation takes on the
// key page, the page's job, the six operations on the panes and on the
// clipboard, and the split buttons' current commands.
#pragma once

#include <string>
#include <vector>

#include "file_ops_ui.h"
#include "passphrase_cache.h"
#include "pgp_job.h"

class CBatchState;
class KeyChoice;
class KeyPageLogic;
class Prompter;

enum text_pane { PANE_LEFT = 0, PANE_RIGHT = 1 };

// The split buttons and the commands of their menus (225 and 226).
enum text_split_button { SPLIT_CLIPBOARD = 1124, SPLIT_PANE = 1119 };
enum text_command : int {
    CMD_ENCRYPT_CLIPBOARD = 32809,
    CMD_SIGN_CLIPBOARD = 1119,
    CMD_DECRYPT_CLIPBOARD = 1094,
    CMD_SIGN_LEFT = 1126,
    CMD_ENCRYPT_LEFT = 1095,
    CMD_DECRYPT_RIGHT = 1089,
};

// What an operation returns besides the wrappers' results (text_ops.h):
// refused before the engine was asked; the reason was shown, except for an
// empty right pane, which is simply nothing to do.
enum text_page_result { TEXT_REFUSED = 10 };

// The page's widgets as the operations see them.
class TextPageView {
public:
    virtual ~TextPageView() = default;
    // The pane's bytes as the engine gets them.
    virtual std::string PaneText(int pane) const = 0;
    // Replaces the pane's text; the pane then has no current file.
    virtual void ShowPaneText(int pane, const std::string& text) = 0;
    virtual void SetSplitCaption(int button, const std::string& caption) = 0;
    // The wait cursor during the engine work.
    virtual void SetWaitCursor(bool on) = 0;
};

// What the page is made with; all owned by the application and outliving
// the page.
struct TextPageParts {
    KeyChoice& keys;          // the ticked keys
    KeyPageLogic& keyPage;    // its busy flag and mutex guard every operation
    CBatchState& batches;     // no operation while a file batch runs
    FileOpsUi& ui;            // the password dialogs
    Prompter& prompter;
    KeyNames& names;
};

class TextPageLogic {
public:
    // Reads the armor option from the configuration file.
    TextPageLogic(TextPageParts parts, TextPageView& view);
    TextPageLogic(const TextPageLogic&) = delete;
    TextPageLogic& operator=(const TextPageLogic&) = delete;

    // Combo box 1114: 0 password, 1 public key, 2 signature and public key.
    void SetEncryptKind(int kind) { encrypt_kind_ = kind; }
    int EncryptKind() const { return encrypt_kind_; }
    // Combo box 1121: "明文签名" (clear text) or "密文签名".
    void SetClearSignature(bool on) { clear_signature_ = on; }
    bool ClearSignature() const { return clear_signature_; }
    // Check box 1097; written to the configuration file at once.
    bool Armor() const { return armor_; }
    void SetArmor(bool on);

    // Each returns 0 when its result was shown, otherwise a result of
    // text_ops.h or TEXT_REFUSED; a failure leaves both panes and the
    // clipboard as they were, except that a clipboard operation has copied
    // the clipboard into its input pane.
    int EncryptPane();
    int SignPane();
    int DecryptVerifyPane();
    int EncryptClipboard();
    int SignClipboard();
    int DecryptVerifyClipboard();

    // The split button's current command and its caption.
    int CurrentCommand(int button) const;
    static std::string CommandCaption(int command);
    // A menu entry: the command becomes its button's current one, the
    // button shows its caption, and it runs. Unknown commands do nothing.
    int ChooseCommand(int command);
    // A click on the split button.
    int RunCurrent(int button);
    // Any command of the menus.
    int Run(int command);

    // 终止任务: the running engine operation is told to stop.
    void Stop();

private:
    class Operation;
    class NoReport : public ItemReport {
        void ReportItemResult(int, const std::string&, const std::string&, const std::string&, int) override {}
        void AppendLog(const std::string&) override {}
    };

    void Refuse(const char* key, const char* text, unsigned icon);
    // The job with the chosen keys; each wrapper gives it a new engine
    // context.
    void SetUpJob(const std::vector<std::string>& recipients, const std::vector<std::string>& signers);
    // The clipboard's text, or nothing (told) when it holds none.
    bool ReadClipboard(std::string& text);
    // Refuses (told) what is neither encrypted nor signed.
    bool Decryptable(int kind);
    // TEXT_REFUSED (told) when the encryption kind lacks its keys.
    int EncryptKindRefusal(bool clipboard, const std::vector<std::string>& recipients,
                           const std::vector<std::string>& signers);

    TextPageParts parts_;
    TextPageView& view_;
    NoReport no_report_;
    // Passphrases live for one operation only: none typed here is given
    // to a later operation or a file batch without asking.
    PassphraseCache cache_;
    PgpJob job_;
    int encrypt_kind_ = 1;
    bool clear_signature_ = true;
    bool armor_ = false;
    int clipboard_command_ = CMD_ENCRYPT_CLIPBOARD;
    int pane_command_ = CMD_SIGN_LEFT;
};
