/*
 * Runs the text page's OpenPGP work on strings: it classifies armored text, signs, encrypts to
 * keys or a password, verifies and decrypts, and has clipboard forms of these. Most operations
 * start from Prepare, which resets the job's engine context. EncryptText instead lets the bridge
 * create the context into job.ctx. The engine returns a malloc'd buffer: TakeOutput copies it into
 * the caller's string only on success, and FreeOutput wipes and frees it otherwise. Problems
 * become message boxes through job.prompter, and each operation returns a text_result code. The
 * clipboard forms run a pane form, write its result to the clipboard, and hand it back only if
 * that write succeeds.
 */
#include "text_ops.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "decrypt.h"
#include "file_ops_ui.h"
#include "messages.h"
#include "pgp_ops.h"
#include "sign.h"
#include "signature.h"
#include "textops.h"
#include "ui_text.h"
#include "util.h"

// A nonzero return from armor_kinds means the text could not be read at all. The checks run in
// order, and the signed-message bit changes several of them. For example, MESSAGE|SIGNED_MESSAGE
// with no SIGNATURE bit skips the encrypted case and the key case and ends as TEXT_SIGNED.
// SIGNATURE alone gives TEXT_DETACHED, while SIGNATURE with SIGNED_MESSAGE gives TEXT_SIGNED.
int ClassifyText(const std::string& text) {
    int flags = 0;
    if (armor_kinds(text.c_str(), &flags)) return TEXT_UNREADABLE;
    const bool signedMessage = flags & ARMOR_SIGNED_MESSAGE;
    if ((flags & ARMOR_MESSAGE) && !signedMessage) return TEXT_ENCRYPTED;
    if (flags & ARMOR_SIGNATURE) return signedMessage ? TEXT_SIGNED : TEXT_DETACHED;
    if (!signedMessage) return (flags & (ARMOR_PUBLIC_KEY | ARMOR_SECRET_KEY)) ? TEXT_KEYS : TEXT_UNKNOWN;
    return TEXT_SIGNED;
}

namespace {

// Each caption is read from the MsgTitle section, with the literal as its fallback text.
std::string ClipboardCaption() { return GetUiText("MsgTitle", "6", "剪贴板"); }
std::string VerifyCaption() { return GetUiText("MsgTitle", "13", "验证"); }
std::string EncryptCaption() { return GetUiText("MsgTitle", "14", "加密"); }
std::string DecryptCaption() { return GetUiText("MsgTitle", "15", "解密"); }
std::string PasswordCaption() { return GetUiText("MsgTitle", "18", "普通密码加密"); }

// Error boxes are the default; callers pass BOX_ICON_INFO or BOX_ICON_WARNING for anything else.
void Show(PgpJob& job, const std::string& text, const std::string& caption, unsigned flags = BOX_ICON_ERROR) {
    ShowMessage(job.prompter, text, caption, flags);
}

// Every operation gets a fresh context, so nothing of an earlier one (a
// fixed password, options, results) carries over. Signing operations sign
// with the job's signer keys.
bool Prepare(PgpJob& job, bool signing, const std::string& caption) {
    // The signing choice is stored on the job before the reset. A reset failure is shown under the
    // caller's caption and returns false, and every caller then returns TEXT_FAILED.
    job.useSigners = signing ? 1 : 0;
    if (const engine_error err = job.Reset()) {
        ShowEngineError(job.prompter, err, job.ctx, caption, BOX_ICON_ERROR);
        return false;
    }
    // The engine's own diagnostics, for a box about an internal problem.
    ctx_set_option(job.ctx, CTX_OPT_COLLECT_LOG, 1);
    return true;
}

// The engine's output buffer may hold plaintext: wiped before it is freed.
void FreeOutput(char* out, size_t length) {
    // A null buffer skips the wipe, and std::free of null does nothing.
    if (out) explicit_bzero(out, length);
    std::free(out);
}

// Hands the engine's output to output, which keeps its old text on failure.
void TakeOutput(char* out, size_t length, std::string& output) {
    // A null buffer gives an empty result rather than keeping the caller's old text.
    output = out ? std::string(out, length) : std::string();
    FreeOutput(out, length);
}

// Page operations always get TEXT_ALWAYS_TRUST, because SetUpJob sets alwaysTrust to 1.
int TextFlags(const PgpJob& job) { return job.alwaysTrust ? TEXT_ALWAYS_TRUST : 0; }

// The outcome of a run that asked for a signing passphrase.
int SigningOutcome(PgpJob& job, engine_error err, const std::string& badPassphraseText) {
    // The passphrase is wiped first, on every outcome. A failure already recorded by
    // passphraseFailed returns TEXT_BAD_PASSPHRASE without a box here. Only an engine
    // Bad_Passphrase shows the caller's text. Any other error is shown as an engine error and
    // gives TEXT_FAILED.
    job.passphrase.Wipe();
    if (job.passphraseFailed()) return TEXT_BAD_PASSPHRASE;
    if (err == GPGME_Bad_Passphrase) {
        Show(job, badPassphraseText, EncryptCaption());
        return TEXT_BAD_PASSPHRASE;
    }
    if (err) {
        ShowEngineError(job.prompter, err, job.ctx, EncryptCaption(), BOX_ICON_ERROR);
        return TEXT_FAILED;
    }
    return TEXT_OK;
}

// The page's passphrase hook is installed before the engine call. The output string is only
// replaced when SigningOutcome gives TEXT_OK; on any other result the buffer is wiped and freed.
int Sign(PgpJob& job, int mode, const std::string& input, std::string& output) {
    if (!Prepare(job, true, EncryptCaption())) return TEXT_FAILED;
    ctx_set_timeout(job.ctx, true, 60);
    InstallPagePassphrase(job, 1);
    char* out = nullptr;
    size_t length = 0;
    const engine_error err = sign_text(job.ctx, mode, nullptr, 0, input.data(), input.size(), &out, &length);
    const int result = SigningOutcome(job, err, GetUiText("PgpMsg", "24", "签名密钥密码错误."));
    if (result == TEXT_OK) TakeOutput(out, length, output);
    else FreeOutput(out, length);
    return result;
}

// Returns true when there is nothing to encrypt to, after telling the user.
bool NoRecipient(PgpJob& job) {
    if (!job.recipients.empty()) return false;
    Show(job, GetUiText("PgpMsg", "25", "您必须至少选择一个加密密钥."), EncryptCaption());
    return true;
}

// Runs op on the recipient list of the job.
template <typename Op>
engine_error WithRecipients(const PgpJob& job, Op op) {
    // A list that cannot be built is reported as out of core, and op is not run. The list is
    // released after op, whatever op returned.
    recipient_list* list = RecipientList(job);
    if (!list) return GPGME_Out_Of_Core;
    const engine_error err = op(list);
    recipients_release(list);
    return err;
}

// Notation data and policy URL of the signature, when it has any.
void ShowSignatureInfo(PgpJob& job, const engine_signature* sig) {
    // An attribute that is null or an empty string counts as absent.
    const char* notation = signature_text_attr(sig, SIG_ATTR_NOTATION);
    const char* policy = signature_text_attr(sig, SIG_ATTR_POLICY_URL);
    const bool hasNotation = notation && *notation, hasPolicy = policy && *policy;
    if (!hasNotation && !hasPolicy) return;
    // With both attributes present, the box shows the notation text, then "\r\n", then the policy
    // text, each with its own label. With only a policy URL there is no separator and no notation
    // label.
    const std::string text = FormatText(
        "%s%s%s%s%s", hasNotation ? "符号数据: " : "", hasNotation ? notation : "",
        hasNotation && hasPolicy ? "\r\n" : "", hasPolicy ? "官方网址: " : "",
        hasPolicy ? policy : "");
    Show(job, text, GetUiText("MsgTitle", "16", "签名信息"), BOX_ICON_INFO);
}

// An expired signature is accepted alongside the statuses IsGoodSignature accepts.
bool IsValidSignature(int status) { return IsGoodSignature(status) || status == SIG_STATUS_EXPIRED; }

int Verify(PgpJob& job, const std::string& input, std::string& output) {
    if (!Prepare(job, false, VerifyCaption())) return TEXT_FAILED;
    engine_signature* sigs = nullptr;
    // The Releaser frees sigs on every return below, including the early failures.
    const engine_error err = verify_text(nullptr, &sigs, input.data(), input.size());
    struct Releaser {
        engine_signature*& sigs;
        ~Releaser() { signature_release(sigs); }
    } releaser{sigs};
    // No signature record at all: a clean run or No_Data means the text simply carried no
    // signature, and any other error is shown as an engine error.
    if (!sigs) {
        if (!err || err == GPGME_No_Data) Show(job, PgpStateText(STATE_NO_SIGNATURE), VerifyCaption());
        else ShowEngineError(job.prompter, err, nullptr, VerifyCaption(), BOX_ICON_ERROR);
        return TEXT_FAILED;
    }
    // The verdict rests on the status read from the record sigs points at. A missing public key is
    // checked before err, so it gets its own message.
    const int status = static_cast<int>(signature_number_attr(sigs, SIG_ATTR_STATUS));
    if (status == SIG_STATUS_NO_PUBKEY) {
        Show(job, GetUiText("PgpMsg", "27", "没找到签名密钥的信息."), VerifyCaption());
        return TEXT_FAILED;
    }
    // An engine that ended badly after reporting a signature proves nothing.
    if (err) {
        ShowEngineError(job.prompter, err, nullptr, VerifyCaption(), BOX_ICON_ERROR);
        return TEXT_FAILED;
    }
    if (!IsValidSignature(status)) {
        Show(job, GetUiText("PgpMsg", "28", "无效签名状态."), VerifyCaption());
        return TEXT_FAILED;
    }
    // The engine hands out the signed text only when it reads the message
    // as a whole; the verification above gave the verdict.
    char* out = nullptr;
    size_t length = 0;
    // The same input is passed through decrypt_text only to obtain the signed text. A failure here
    // still ends the operation with TEXT_FAILED.
    if (const engine_error taken = decrypt_text(job.ctx, input.data(), input.size(), &out, &length)) {
        ShowEngineError(job.prompter, taken, job.ctx, VerifyCaption(), BOX_ICON_ERROR);
        return TEXT_FAILED;
    }
    TakeOutput(out, length, output);
    // The output is taken before the boxes are shown. The signature list box comes first, then any
    // notation or policy box.
    Show(job, SignatureList(sigs, job.names, "\r\n", true), VerifyCaption(), BOX_ICON_INFO);
    ShowSignatureInfo(job, sigs);
    return TEXT_OK;
}

// The flags of the job's last decryption.
int DecryptInfo(PgpJob& job) {
    // op_decrypt_info fills this buffer, but only the info flags are used here.
    char key_id[17] = {};
    int info = 0;
    op_decrypt_info(job.ctx, key_id, &info);
    return info;
}

// Why a decryption failed, in the user's words.
void ShowDecryptFailure(PgpJob& job, engine_error err, const recipient_list* recipients, bool fromClipboard) {
    // A missing secret key is named when MissingSecretKeyText can describe it. If that text is
    // empty, the generic checks below run instead.
    if (err == GPGME_No_Seckey) {
        const std::string missing = MissingSecretKeyText(
            job, recipients, GetUiText("PgpFMsg", "5", "使用 %s key加密, ID %s.\n  \"%s\"\n解密失败: 私钥不可用."));
        if (!missing.empty()) return Show(job, missing, DecryptCaption());
    }
    const int info = DecryptInfo(job);
    // The checks run in priority order: a failed integrity check (BAD_MDC) gives a warning, then
    // bad armor or Decryption_Failed gives the corrupt-message text, then No_Data gives wording
    // that depends on the source. Anything else is shown as an engine error.
    if (info & DECRYPT_INFO_BAD_MDC)
        return Show(job,
                    GetUiText("PgpMsg", "4",
                              "警告: 加密消息已被修改!\n不要信任此文件里的任何数据!\n也有可能是数据在传输过程中被损毁\n"
                              "但是也可能是受攻击的部分."),
                    GetUiText("MsgTitle", "17", "重要提示"), BOX_ICON_WARNING);
    if ((info & DECRYPT_INFO_BAD_ARMOR) || err == GPGME_Decryption_Failed)
        return Show(job, GetUiText("PgpMsg", "2", "损坏的OpenPGP消息."), DecryptCaption());
    if (err == GPGME_No_Data)
        return Show(job,
                    fromClipboard ? GetUiText("PgpMsg", "3", "无加密的OpenPGP消息.")
                                  : GetUiText("PgpMsg", "5", "无加密的OpenPGP消息或消息已损坏."),
                    DecryptCaption());
    ShowEngineError(job.prompter, err, job.ctx, DecryptCaption(), BOX_ICON_ERROR);
}

int Decrypt(PgpJob& job, const std::string& input, std::string& output, bool fromClipboard) {
    if (!Prepare(job, false, DecryptCaption())) return TEXT_FAILED;
    InstallPagePassphrase(job, 0);
    // The keys the message is for, for the password dialog and for naming a
    // missing key. A text the engine cannot even list holds no message it
    // could decrypt.
    recipient_list* recipients = nullptr;
    engine_data* message = nullptr;
    // The recipients are listed before decrypting. The message data is only needed for that
    // listing and is released straight after.
    engine_error err = data_new_from_mem(&message, input.data(), input.size(), true);
    if (!err) err = ListMessageRecipients(job, message, std::string(), &recipients);
    data_release(message);
    struct Releaser {
        recipient_list*& list;
        ~Releaser() { recipients_release(list); }
    } releaser{recipients};
    // Listing failures of this kind are reported like No_Data, that is, as text with no encrypted
    // message in it.
    if (err == GPGME_Internal_GPG_Problem) err = GPGME_No_Data;
    if (err) {
        ShowDecryptFailure(job, err, recipients, fromClipboard);
        return TEXT_FAILED;
    }
    char* out = nullptr;
    size_t length = 0;
    err = decrypt_text(job.ctx, input.data(), input.size(), &out, &length);
    // The passphrase is wiped right after the engine run. A failure already recorded by
    // passphraseFailed returns without another box.
    job.passphrase.Wipe();
    if (job.passphraseFailed()) return TEXT_BAD_PASSPHRASE;
    // A wrong password of a message for no key leaves the engine with a key
    // that decrypts nothing: it says no more than that.
    const bool forNoKey = recipients_count(recipients) == 0;
    if (err == GPGME_Decryption_Failed && forNoKey && !(DecryptInfo(job) & DECRYPT_INFO_BAD_MDC))
        err = GPGME_Bad_Passphrase;
    if (err) {
        ShowDecryptFailure(job, err, recipients, fromClipboard);
        return err == GPGME_Bad_Passphrase ? TEXT_BAD_PASSPHRASE : TEXT_FAILED;
    }
    TakeOutput(out, length, output);
    engine_signature* sigs = nullptr;
    // Signatures found inside the decrypted message are shown after the plaintext is taken, then
    // released.
    op_decrypt_result_signatures(job.ctx, &sigs);
    if (sigs) {
        Show(job, SignatureList(sigs, job.names, "\r\n", true), DecryptCaption(), BOX_ICON_INFO);
        signature_release(sigs);
    }
    return TEXT_OK;
}

// Runs a pane form on the clipboard's text the caller read and puts its
// result there.
template <typename Form>
int OnClipboard(PgpJob& job, const std::string& read, std::string& written, Form form) {
    // The result is wiped when this function returns. A form failure returns before the clipboard
    // is touched.
    std::string output;
    wipe_on_exit wiper(output);
    const int result = form(read, output);
    if (result != TEXT_OK) return result;
    clipboard_port* port = clipboard_get_port();
    // Having no clipboard port is reported as Clip_Open.
    const engine_error err = port ? port->write_text(output) : GPGME_Clip_Open;
    if (!err) {
        // written changes only after the clipboard write has succeeded, so on any failure both the
        // clipboard and written keep their old contents.
        written.swap(output);
        return TEXT_OK;
    }
    ShowEngineError(job.prompter, err, nullptr, ClipboardCaption(), BOX_ICON_ERROR);
    return TEXT_FAILED;
}

}  // namespace

int SignText(PgpJob& job, const std::string& input, std::string& output) {
    // Any sigType other than SIGN_CLEAR signs in SIGN_NORMAL mode.
    return Sign(job, job.sigType == SIGN_CLEAR ? SIGN_CLEAR : SIGN_NORMAL, input, output);
}

int SignEncryptText(PgpJob& job, const std::string& input, std::string& output) {
    // The recipient check runs before any context is built, so an empty list costs no engine work.
    if (NoRecipient(job)) return TEXT_NO_RECIPIENT;
    if (!Prepare(job, true, EncryptCaption())) return TEXT_FAILED;
    ctx_set_timeout(job.ctx, true, 60);
    InstallPagePassphrase(job, 1);
    char* out = nullptr;
    size_t length = 0;
    const engine_error err = WithRecipients(job, [&](const recipient_list* list) {
        return sign_encrypt_text(job.ctx, list, nullptr, TextFlags(job), input.data(), input.size(), &out, &length);
    });
    const int result = SigningOutcome(job, err, GetUiText("PgpMsg", "26", "加密密钥密码错误."));
    if (result == TEXT_OK) TakeOutput(out, length, output);
    else FreeOutput(out, length);
    return result;
}

int EncryptText(PgpJob& job, const std::string& input, std::string& output) {
    if (NoRecipient(job)) return TEXT_NO_RECIPIENT;
    // The bridge makes the encryption's own context; it becomes the job's,
    // so a stop of the job reaches it.
    job.useSigners = 0;
    // The old context is released and cleared. encrypt_text fills job.ctx with its own context,
    // which lets Stop reach it through job.ctx.
    ctx_release(job.ctx);
    job.ctx = nullptr;
    char* out = nullptr;
    size_t length = 0;
    const engine_error err = WithRecipients(job, [&](const recipient_list* list) {
        return encrypt_text(list, TextFlags(job), &job.ctx, input.data(), input.size(), &out, &length);
    });
    if (err) {
        FreeOutput(out, length);
        ShowEngineError(job.prompter, err, job.ctx, EncryptCaption(), BOX_ICON_ERROR);
        return TEXT_FAILED;
    }
    TakeOutput(out, length, output);
    return TEXT_OK;
}

int EncryptTextWithPassword(PgpJob& job, const std::string& input, std::string& output) {
    // The password is asked for before any context work. A cancelled dialog returns
    // TEXT_BAD_PASSPHRASE with no box.
    std::optional<std::string> password = job.ui.AskSigningPassword(PasswordCaption(), "");
    if (!password) return TEXT_BAD_PASSPHRASE;
    const wipe_on_exit wiper(*password);
    if (!Prepare(job, false, PasswordCaption())) return TEXT_FAILED;
    ctx_set_passphrase(job.ctx, password->c_str());
    char* out = nullptr;
    size_t length = 0;
    const engine_error err = symmetric_text(job.ctx, input.data(), input.size(), &out, &length);
    // The password is cleared from the context as soon as the engine returns, whether or not it
    // failed.
    ctx_set_passphrase(job.ctx, nullptr);
    if (err) {
        FreeOutput(out, length);
        ShowEngineError(job.prompter, err, job.ctx, PasswordCaption(), BOX_ICON_ERROR);
        return TEXT_FAILED;
    }
    TakeOutput(out, length, output);
    return TEXT_OK;
}

int VerifyText(PgpJob& job, const std::string& input, std::string& output) { return Verify(job, input, output); }

int DecryptText(PgpJob& job, const std::string& input, std::string& output) {
    return Decrypt(job, input, output, false);
}

int SignClipboard(PgpJob& job, const std::string& read, std::string& written) {
    // Clipboard signing is always clear text, whatever job.sigType says.
    return OnClipboard(job, read, written,
                       [&](const std::string& in, std::string& out) { return Sign(job, SIGN_CLEAR, in, out); });
}

int SignEncryptClipboard(PgpJob& job, const std::string& read, std::string& written) {
    return OnClipboard(job, read, written,
                       [&](const std::string& in, std::string& out) { return SignEncryptText(job, in, out); });
}

int EncryptClipboard(PgpJob& job, const std::string& read, std::string& written) {
    return OnClipboard(job, read, written,
                       [&](const std::string& in, std::string& out) { return EncryptText(job, in, out); });
}

int EncryptClipboardWithPassword(PgpJob& job, const std::string& read, std::string& written) {
    return OnClipboard(job, read, written,
                       [&](const std::string& in, std::string& out) { return EncryptTextWithPassword(job, in, out); });
}

int DecryptClipboard(PgpJob& job, const std::string& read, std::string& written) {
    // Decrypt is passed true here, so a No_Data failure uses the clipboard wording.
    return OnClipboard(job, read, written,
                       [&](const std::string& in, std::string& out) { return Decrypt(job, in, out, true); });
}
