/*
 * Carries out the single-file sign, verify, encrypt, password-encrypt and decrypt steps on a
 * PgpJob whose context Reset has prepared. Each turns its outcome into one result row through
 * job.report, and decryption also writes log lines. Every operation first checks that the context
 * exists, then settles its file names, runs one engine call, and picks a pgp_state. Sign, encrypt
 * and decrypt check a failed passphrase before the engine error. Helpers resolve key ids to user
 * ids through job.names, build recipient lists and texts, and delete the source after a successful
 * encryption when the job asks for it.
 */
#include "pgp_ops.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "decrypt.h"
#include "encrypt.h"
#include "file_class.h"
#include "file_ops_ui.h"
#include "file_prompts.h"
#include "fileout.h"
#include "key.h"
#include "keylist.h"
#include "messages.h"
#include "passphrase_prompt.h"
#include "sign.h"
#include "signature.h"
#include "status_texts.h"
#include "support.h"
#include "ui_text.h"
#include "util.h"
#include "verify.h"

// Each state is looked up in the PgpState section under its own number, with the Chinese text as
// default; key "18" has no state here. A value outside the enum gives an empty string.
std::string PgpStateText(pgp_state state) {
    switch (state) {
    case STATE_SIGN_CANCELLED: return GetUiText("PgpState", "1", "取消签名");
    case STATE_BAD_PASSPHRASE: return GetUiText("PgpState", "2", "密码错误");
    case STATE_SIGN_FAILED: return GetUiText("PgpState", "3", "签名失败");
    case STATE_SIGNED: return GetUiText("PgpState", "4", "签名成功");
    case STATE_VERIFY_CANCELLED: return GetUiText("PgpState", "5", "取消验证");
    case STATE_BAD_SIGNATURE: return GetUiText("PgpState", "6", "签名错误");
    case STATE_VERIFY_FAILED: return GetUiText("PgpState", "7", "验证失败");
    case STATE_GOOD_SIGNATURE: return GetUiText("PgpState", "8", "有效签名");
    case STATE_ENCRYPT_FAILED: return GetUiText("PgpState", "9", "加密失败");
    case STATE_ENCRYPT_CANCELLED: return GetUiText("PgpState", "10", "取消加密");
    case STATE_NO_SIGNING_KEY: return GetUiText("PgpState", "11", "没找到私钥");
    case STATE_ENCRYPTED: return GetUiText("PgpState", "12", "加密成功");
    case STATE_DECRYPT_CANCELLED: return GetUiText("PgpState", "13", "取消解密");
    case STATE_DECRYPT_FAILED: return GetUiText("PgpState", "14", "解密失败");
    case STATE_NO_DECRYPTION_KEY: return GetUiText("PgpState", "15", "没找到解密私钥");
    case STATE_DECRYPTED: return GetUiText("PgpState", "16", "解密成功");
    case STATE_UNKNOWN_SIGNER: return GetUiText("PgpState", "17", "未知签名用户");
    case STATE_NO_SIGNATURE: return GetUiText("PgpState", "19", "未找到签名");
    case STATE_STOPPED: return GetUiText("PgpState", "20", "已终止");
    }
    return std::string();
}

bool IsGoodSignature(int status) {
    // Expired and revoked keys still count as good, because the signature itself checked out.
    return status == SIG_STATUS_GOOD || status == SIG_STATUS_EXPIRED_KEY || status == SIG_STATUS_REVOKED_KEY;
}

namespace {

// Returns the last 8 characters, so "0123456789ABCDEF" gives "89ABCDEF"; ids of 8 or fewer
// characters come back unchanged.
std::string Last8(const std::string& id) { return id.size() > 8 ? id.substr(id.size() - 8) : id; }

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Report(PgpJob& job, pgp_state status, const std::string& target = {}, const std::string& remark = {}) {
    job.report.ReportItemResult(job.listItem, PgpStateText(status), target, remark, job.opType);
}

// Calls the option setter with -1 and treats a nonzero return as armored output.
bool Armored(PgpJob& job) { return ctx_set_option(job.ctx, CTX_OPT_ARMOR, -1) != 0; }

// The job's context for this file, made by its Reset.
bool Ready(const PgpJob& job) { return job.ctx != nullptr; }

// When outputPath exists and the user will not replace it, another name;
// false when the user gave none.
bool SettleOutputName(PgpJob& job, const std::string& title) {
    // The callback asks for a new name only when ReplaceOrRename needs one. An empty result means
    // the user gave none, and outputPath is then left unchanged.
    const std::optional<std::string> name =
        ReplaceOrRename(job.prompter, job.outputPath, [&] { return job.ui.AskSaveName(title, job.outputPath); });
    if (!name) return false;
    job.outputPath = *name;
    return true;
}

bool IsSource(const std::string& output, const std::string& source) {
    // Wraps the source as a one-element list for output_is_an_input.
    const char* names[] = {source.c_str()};
    return output_is_an_input(output, names, 1);
}

// The source goes only once its encrypted form is safely there.
void DestroySourceIfAsked(PgpJob& job, const std::string& source) {
    if (!job.deleteSource) return;
    struct stat st;
    // Only a regular, nonempty output that classifies as encrypted or symmetric counts; any other
    // case leaves the source in place.
    if (stat(job.outputPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
    const std::string kind = ClassifyFile(job.outputPath);
    if (kind != kFileEncrypted && kind != kFileSymmetric) return;
    if (IsSource(job.outputPath, source)) return;
    // sourceDestroyed is set only when the destroy call returns zero.
    if (!engine_support_destroy_file(source.c_str(), DESTROY_UNLINK)) job.sourceDestroyed = 1;
}

// The context's first signer, or else a default secret key, is in the
// keyring.
bool SigningKeyAvailable(PgpJob& job) {
    std::string pattern;
    if (engine_key* signer = signers_enum(job.ctx, 0)) {
        // Prefers the first key's fingerprint and falls back to its key id when the fingerprint is
        // empty. With no signer the pattern stays empty.
        pattern = signer->keys[0].fpr.empty() ? signer->keys[0].keyid : signer->keys[0].fpr;
        key_release(signer);
    }
    bool found = false;
    // Any single listed key sets found; each key is released inside the callback.
    keylist_each(pattern.c_str(), 1, [&](engine_key* key) {
        found = true;
        key_release(key);
    });
    return found;
}

std::string RecipientUserId(PgpJob& job, const std::string& key_id) {
    // An id with no known user id gives the literal "Invalid User ID".
    return job.names.UserId(key_id).value_or(std::string("Invalid User ID"));
}

std::string AlgorithmOf(const recipient_list* list, const std::string& key_id) {
    for (int i = 0; i < recipients_count(list); ++i) {
        const std::string name = recipients_get(list, i);
        // Each name is one algorithm byte followed by the key id, so the comparison skips byte 0
        // and ignores case. When nothing matches, -1 goes to engine_name.
        if (name.size() > 1 && strcasecmp(name.c_str() + 1, key_id.c_str()) == 0)
            return engine_name(3, static_cast<unsigned char>(name[0]));
    }
    return engine_name(3, -1);
}

// The remark of a decrypted message's signature.
std::string DecryptedSignatureRemark(PgpJob& job, const engine_signature* sig, std::string* status) {
    *status = sig->status == SIG_STATUS_GOOD ? GetUiText("SigState", "2", "有效签名")
                                             : GetUiText("SigState", "3", "无效签名");
    const char* id = signature_text_attr(sig, SIG_ATTR_KEYID);
    // A missing or empty key id is replaced by a fixed id, so a remark can still be formed.
    const std::string short_id = Last8(id && *id ? id : "DEADBEEFDEADBEEF");
    // With a user id known, the key id is printed through strtoul as 8 hex digits ("89abcdef"
    // gives 0x89ABCDEF), and an empty user id shows as invalid. Otherwise the short id is shown as
    // it is.
    if (const std::optional<std::string> uid = job.names.UserId(short_id)) {
        const std::string shown = uid->empty() ? std::string("无效用户ID") : *uid;
        return FormatText("%s , keyID 0x%08lX , %s", status->c_str(), std::strtoul(short_id.c_str(), nullptr, 16),
                          shown.c_str());
    }
    return FormatText("%s 使用 keyID 0x%s", status->c_str(), short_id.c_str());
}

}  // namespace

recipient_list* RecipientList(const PgpJob& job) {
    recipient_list* list = nullptr;
    // A nonzero return from recipients_new makes the function return nullptr, which callers treat
    // as out of memory.
    if (recipients_new(&list)) return nullptr;
    for (const std::string& name : job.recipients) recipients_add(list, name.c_str());
    return list;
}

void InstallPagePassphrase(PgpJob& job, int mode) {
    job.passphrase.mode = mode;
    job.passphrase.cancelled = false;
    // The job itself is the callback's data, so it must outlive the operation. Resetting cancelled
    // keeps an earlier refusal from being read as this one.
    ctx_set_passphrase_handler(job.ctx, PagePassphraseCallback, &job);
}

engine_error ListMessageRecipients(PgpJob& job, engine_data* data, const std::string& file, recipient_list** list) {
    job.messageRecipients.clear();
    // With data given, the file name is passed as null; otherwise the engine reads the file.
    // messageRecipients is cleared first, so a failed listing leaves it empty.
    const engine_error err = op_list_recipients(data, data ? nullptr : file.c_str(), list, job.ctx);
    if (err) return err;
    for (int i = 0; i < recipients_count(*list); ++i) {
        const std::string name = recipients_get(*list, i);
        // A name shorter than 2 characters has no key id and is skipped.
        if (name.size() < 2) continue;
        const std::string key_id = name.substr(1);
        job.messageRecipients.push_back(FormatText("%s (%s, 0x%s)", RecipientUserId(job, key_id).c_str(),
                                                   engine_name(3, static_cast<unsigned char>(name[0])),
                                                   key_id.c_str()));
    }
    return GPGME_No_Error;
}

std::string MissingSecretKeyText(PgpJob& job, const recipient_list* list, const std::string& format) {
    char key_id[17] = {};
    int flags = 0;
    // Returns empty unless op_decrypt_info succeeds and sets DECRYPT_INFO_NO_SECKEY; key_id holds
    // up to 16 characters and its terminator.
    if (op_decrypt_info(job.ctx, key_id, &flags) != GPGME_No_Error || !(flags & DECRYPT_INFO_NO_SECKEY))
        return std::string();
    return FormatText(format.c_str(), AlgorithmOf(list, key_id).c_str(), Last8(key_id).c_str(),
                      RecipientUserId(job, key_id).c_str());
}

std::string WithoutSuffix(const std::string& path, std::initializer_list<const char*> suffixes) {
    const std::string name = BaseName(path);
    for (const char* suffix : suffixes) {
        const size_t n = std::strlen(suffix);
        // The name must be longer than the suffix, so a file named only ".gpg" gives empty. The
        // cut is made on the full path, so "/d/A.TXT.GPG" gives "/d/A.TXT".
        if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0)
            return path.substr(0, path.size() - n);
    }
    return std::string();
}

std::string DecryptedName(const std::string& source) {
    // "x.sig" gives "x", and "x.txt" gives empty.
    return WithoutSuffix(source, {".gpg", ".pgp", ".asc", ".sig"});
}

SignatureDescription DescribeSignature(engine_signature* first, int index, KeyNames& names) {
    SignatureDescription d;
    const engine_signature* sig = signature_at(first, index);
    // An index outside the list gives a default description: status 0 and empty texts.
    if (!sig) return d;
    d.status = static_cast<int>(signature_number_attr(sig, SIG_ATTR_STATUS));
    d.statusText = SignatureStatusText(d.status);
    const std::string unknown = PgpStateText(STATE_UNKNOWN_SIGNER) + ",";
    const char* id = signature_text_attr(sig, SIG_ATTR_KEYID);
    // With a key id, signer is "user id,0x" plus the last 8 characters, or the unknown text
    // followed by "0x..."; without one, it is the signature's user id attribute or the unknown
    // text alone.
    if (id && *id) {
        const std::optional<std::string> uid = names.UserId(id);
        d.signer = (uid ? *uid + "," : unknown) + "0x" + Last8(id);
    } else {
        const char* name = signature_text_attr(sig, SIG_ATTR_USERID);
        d.signer = name && *name ? std::string(name) : unknown;
    }
    return d;
}

std::string SignatureList(engine_signature* first, KeyNames& names, const char* separator, bool markExpired) {
    std::string list;
    // The count comes from the first signature's COUNT attribute; a null list gives an empty
    // string.
    const int count = first ? static_cast<int>(signature_number_attr(first, SIG_ATTR_COUNT)) : 0;
    for (int i = 0; i < count; ++i) {
        const SignatureDescription d = DescribeSignature(first, i, names);
        if (i) list += separator;
        list += d.statusText + "," + d.signer;
        // SIG_STATUS_EXPIRED is the signature's own expiry, which is separate from an expired key.
        if (markExpired && d.status == SIG_STATUS_EXPIRED) list += "," + GetUiText("PgpMsg", "29", "签名已过期.");
    }
    return list;
}

int SignFile(PgpJob& job, const std::string& source) {
    // The comma operator reports first and then returns 1.
    if (!Ready(job)) return Report(job, STATE_SIGN_FAILED, EngineErrorText(GPGME_Out_Of_Core)), 1;
    InstallPagePassphrase(job, 1);
    job.outputPath = source + OutputExtension(Armored(job), job.sigType);
    // skipOverwriteCheck bypasses the replace-or-rename question entirely.
    if (!job.skipOverwriteCheck && !SettleOutputName(job, GetUiText("PgpMsg", "32", "请输入签名文件名称"))) {
        Report(job, STATE_SIGN_CANCELLED, PgpStateText(STATE_SIGN_CANCELLED));
        return 1;
    }
    const engine_error err = op_sign_file(job.ctx, job.sigType, source.c_str(), job.outputPath.c_str());
    // The buffer is wiped right after the engine call, whatever the call returned.
    job.passphrase.Wipe();
    // Checked before err, so a refused or wrong passphrase reads as cancelled with the
    // bad-passphrase text rather than as a sign failure.
    if (job.passphraseFailed()) {
        Report(job, STATE_SIGN_CANCELLED, PgpStateText(STATE_BAD_PASSPHRASE));
        return 1;
    }
    if (err) {
        Report(job, STATE_SIGN_FAILED, EngineErrorText(err));
        return 1;
    }
    Report(job, STATE_SIGNED, job.outputPath, PgpStateText(STATE_SIGNED));
    return 0;
}

int VerifyFile(PgpJob& job, const std::string& source, bool isDetachedKind, bool hasSignatureExtension) {
    if (!Ready(job)) return Report(job, STATE_VERIFY_FAILED, source, EngineErrorText(GPGME_Out_Of_Core)), 1;
    // forceDetached treats any file as a detached signature.
    const bool detached = isDetachedKind || job.forceDetached;
    std::string signature = source, data;
    // A data file, which is neither detached nor named like a signature, looks for source.asc and
    // then source.sig beside it, and otherwise asks. A detached signature finds its data by
    // removing .sig or .asc, and otherwise asks. Anything else is an inline signature.
    if (!detached && !hasSignatureExtension) {
        // A data file: its signature lies beside it.
        data = source;
        if (FileExists(source + ".asc")) {
            signature = source + ".asc";
        } else if (FileExists(source + ".sig")) {
            signature = source + ".sig";
        } else {
            const std::optional<std::string> chosen =
                job.ui.AskOpenName(GetUiText("PgpMsg", "33", "选择签名文件"), BaseName(source));
            if (!chosen) return Report(job, STATE_VERIFY_CANCELLED, PgpStateText(STATE_VERIFY_CANCELLED)), 1;
            signature = *chosen;
        }
        job.sigType = 1;
    } else if (detached) {
        data = WithoutSuffix(source, {".sig", ".asc"});
        if (data.empty() || !FileExists(data)) {
            const std::optional<std::string> chosen = job.ui.AskOpenName(
                GetUiText("PgpMsg", "31", "选择数据文件"), BaseName(data.empty() ? source : data));
            if (!chosen) return Report(job, STATE_VERIFY_CANCELLED, PgpStateText(STATE_VERIFY_CANCELLED)), 1;
            data = *chosen;
        }
        job.sigType = 1;
    } else {
        // An inline signature is type 2 when named .asc, and type 0 otherwise.
        job.sigType = WithoutSuffix(source, {".asc"}).empty() ? 0 : 2;
    }
    job.outputPath = data;
    const std::string& path = data.empty() ? signature : data;

    engine_signature* sigs = nullptr;
    // Empty data means the signature file carries its own data, so a normal verify runs.
    const engine_error err = op_verify_file(job.ctx, data.empty() ? VERIFY_NORMAL : VERIFY_DETACHED,
                                            signature.c_str(), data.c_str(), &sigs);
    const std::string remark = SignatureList(sigs, job.names, ";", false);
    bool good = false, all_bad = true;
    // good is set by any good signature. all_bad stays true only when every signature is bad; with
    // count 0 it also stays true, but that case is caught first below.
    const int count = sigs ? static_cast<int>(signature_number_attr(sigs, SIG_ATTR_COUNT)) : 0;
    for (int i = 0; i < count; ++i) {
        const int status = static_cast<int>(signature_number_attr(signature_at(sigs, i), SIG_ATTR_STATUS));
        good = good || IsGoodSignature(status);
        all_bad = all_bad && status == SIG_STATUS_BAD;
    }
    signature_release(sigs);
    // This order matters: no signature, then bad, then engine error, then good or failed.
    if (err == GPGME_No_Data || (!err && count == 0)) {
        Report(job, STATE_NO_SIGNATURE, path, PgpStateText(STATE_NO_SIGNATURE));
        return 1;
    }
    // The engine reports a forged or altered file as a bad signature, not
    // as an error of its own.
    if (err == GPGME_Bad_Signature || (!err && all_bad)) return Report(job, STATE_BAD_SIGNATURE, path, PgpStateText(STATE_BAD_SIGNATURE)), 1;
    if (err) return Report(job, STATE_VERIFY_FAILED, path, PgpStateText(STATE_VERIFY_FAILED)), 1;
    // A mix that is neither all bad nor containing a good one ends as verify failed, with the
    // signature list as remark.
    Report(job, good ? STATE_GOOD_SIGNATURE : STATE_VERIFY_FAILED, path, remark);
    return good ? 0 : 1;
}

int EncryptFile(PgpJob& job, const std::string& source, bool alsoSign) {
    if (!Ready(job)) return Report(job, STATE_ENCRYPT_FAILED, EngineErrorText(GPGME_Out_Of_Core)), 1;
    job.outputPath = source + OutputExtension(Armored(job), 0);
    if (!job.skipOverwriteCheck && !SettleOutputName(job, GetUiText("PgpMsg", "34", "请输入加密文件名称"))) {
        Report(job, STATE_ENCRYPT_CANCELLED, PgpStateText(STATE_ENCRYPT_CANCELLED));
        return 1;
    }
    ctx_set_option(job.ctx, CTX_OPT_NO_COMPRESS, 0);
    // The signing key is checked before the recipient list is built, so a missing key fails
    // without any engine call.
    if (alsoSign && !SigningKeyAvailable(job)) {
        Report(job, STATE_ENCRYPT_FAILED, PgpStateText(STATE_NO_SIGNING_KEY));
        return 1;
    }
    recipient_list* recipients = RecipientList(job);
    if (!recipients) return Report(job, STATE_ENCRYPT_FAILED, EngineErrorText(GPGME_Out_Of_Core)), 1;
    engine_error err;
    if (alsoSign) {
        // The passphrase callback is installed only when signing needs a secret key.
        InstallPagePassphrase(job, 1);
        err = op_sign_encrypt_file(job.ctx, recipients, source.c_str(), job.outputPath.c_str());
    } else {
        const char* names[] = {source.c_str()};
        err = op_encrypt_files(job.ctx, recipients, names, 1, job.outputPath.c_str());
    }
    recipients_release(recipients);
    job.passphrase.Wipe();
    if (job.passphraseFailed()) {
        Report(job, STATE_ENCRYPT_CANCELLED, PgpStateText(STATE_BAD_PASSPHRASE));
        return 1;
    }
    if (err) {
        // Without signing, the remark is the output path rather than the error text.
        Report(job, STATE_ENCRYPT_FAILED, alsoSign ? EngineErrorText(err) : job.outputPath);
        return 1;
    }
    Report(job, STATE_ENCRYPTED, job.outputPath);
    DestroySourceIfAsked(job, source);
    return 0;
}

int EncryptFileWithPassword(PgpJob& job, const std::string& source) {
    if (!Ready(job)) return Report(job, STATE_ENCRYPT_FAILED, EngineErrorText(GPGME_Out_Of_Core)), 1;
    std::optional<std::string> password = job.ui.AskSigningPassword(GetUiText("MsgTitle", "18", "普通密码加密"), "");
    if (!password) {
        Report(job, STATE_ENCRYPT_CANCELLED, PgpStateText(STATE_ENCRYPT_CANCELLED));
        return 1;
    }
    // Declared right after the password is obtained, so every later return runs its destructor.
    const wipe_on_exit wiper(*password);
    job.outputPath = source + OutputExtension(Armored(job), 0);
    // Unlike the other encryptions, this always asks about an existing output, and a cancel is
    // reported as an encryption failure.
    if (!SettleOutputName(job, GetUiText("PgpMsg", "30", "请输入文件名"))) {
        Report(job, STATE_ENCRYPT_FAILED, PgpStateText(STATE_ENCRYPT_CANCELLED));
        return 1;
    }
    ctx_set_passphrase(job.ctx, password->c_str());
    const char* names[] = {source.c_str()};
    // No recipient list is given; the passphrase just set on the context is used instead.
    const engine_error err = op_encrypt_files(job.ctx, nullptr, names, 1, job.outputPath.c_str());
    // Cleared right away, so the next operation on this context does not reuse it.
    ctx_set_passphrase(job.ctx, nullptr);
    // A missing output counts as a failure even when the engine returned no error.
    if (err || !FileExists(job.outputPath)) {
        Report(job, STATE_ENCRYPT_FAILED, job.outputPath);
        return 1;
    }
    Report(job, STATE_ENCRYPTED, job.outputPath);
    DestroySourceIfAsked(job, source);
    return 0;
}

int DecryptFile(PgpJob& job, const std::string& source) {
    if (!Ready(job)) return Report(job, STATE_DECRYPT_FAILED), 1;
    InstallPagePassphrase(job, 0);
    // "doc.txt.gpg" gives "doc.txt"; a source without a known suffix asks for a name.
    job.outputPath = DecryptedName(source);
    if (job.outputPath.empty()) {
        const std::optional<std::string> name =
            job.ui.AskSaveName(GetUiText("PgpMsg", "33", "选择输出文件名"), BaseName(source));
        if (!name) return Report(job, STATE_DECRYPT_CANCELLED), 1;
        job.outputPath = *name;
    }
    recipient_list* recipients = nullptr;
    // Listing fills messageRecipients for the password dialog. Only a cancel stops here; any other
    // listing error goes on to decryption.
    const engine_error listed = ListMessageRecipients(job, nullptr, source, &recipients);
    struct Releaser {
        recipient_list* list;
        ~Releaser() { recipients_release(list); }
    } releaser{recipients};
    // Stopped while listing: the engine never decrypts.
    if (listed == GPGME_Canceled) return Report(job, STATE_DECRYPT_CANCELLED), 1;
    // The name question is skipped when the output is the source, because the next check rejects
    // that case.
    if (!IsSource(job.outputPath, source) && !SettleOutputName(job, GetUiText("PgpMsg", "30", "请输入文件名")))
        return Report(job, STATE_DECRYPT_CANCELLED), 1;
    // The plaintext never replaces its own ciphertext.
    if (IsSource(job.outputPath, source)) {
        job.report.AppendLog(EngineErrorText(GPGME_Invalid_Value));
        return Report(job, STATE_DECRYPT_FAILED), 1;
    }
    // When set, replaced_mode is the mode restored below if decryption fails.
    const std::optional<mode_t> replaced_mode = ClearReadOnly(job.prompter, job.outputPath, false);

    const char* names[] = {source.c_str()};
    const engine_error err = op_decrypt_files(job.ctx, names, 1, job.outputPath.c_str());
    // A failed decryption leaves the file it would have replaced as it was,
    // its read-only bit too.
    if (err && replaced_mode) chmod(job.outputPath.c_str(), *replaced_mode);
    job.passphrase.Wipe();
    if (job.passphraseFailed()) return Report(job, STATE_DECRYPT_CANCELLED, PgpStateText(STATE_BAD_PASSPHRASE)), 1;
    // The missing-key text is used only when the engine names the key; otherwise the general error
    // branch reports the failure.
    if (err == GPGME_No_Seckey) {
        const std::string missing = MissingSecretKeyText(
            job, recipients, GetUiText("PgpFMsg", "5", "用%s key加密, ID %s.\n  \"%s\"\n解密失败.私钥不可用."));
        if (!missing.empty()) {
            job.report.AppendLog(missing);
            return Report(job, STATE_DECRYPT_FAILED, PgpStateText(STATE_NO_DECRYPTION_KEY)), 1;
        }
    }
    if (err) {
        job.report.AppendLog(EngineErrorText(err));
        return Report(job, STATE_DECRYPT_FAILED), 1;
    }
    engine_signature* sigs = nullptr;
    op_decrypt_result_signatures(job.ctx, &sigs);
    // A signed message puts the signature's status in the result row instead of "decrypted", and
    // returns 0 even when the signature is invalid.
    if (sigs) {
        std::string status;
        const std::string remark = DecryptedSignatureRemark(job, sigs, &status);
        signature_release(sigs);
        job.report.AppendLog(remark);
        job.report.ReportItemResult(job.listItem, status, job.outputPath, remark, job.opType);
        return 0;
    }
    // An output that does not exist counts as a failure even when no error was returned.
    if (!FileExists(job.outputPath)) {
        job.report.AppendLog(PgpStateText(STATE_DECRYPT_FAILED));
        return Report(job, STATE_DECRYPT_FAILED), 1;
    }
    Report(job, STATE_DECRYPTED, job.outputPath);
    return 0;
}
