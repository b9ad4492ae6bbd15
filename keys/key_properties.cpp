#include "key_properties.h"

#include "context.h"
#include "editkey.h"
#include "install_check.h"
#include "key.h"
#include "key_cache_build.h"
#include "key_store.h"
#include "key_texts.h"
#include "keyring_snapshot.h"
#include "messages.h"
#include "prompter.h"
#include "rungpg.h"
#include "status_texts.h"
#include "ui_text.h"
#include "util.h"

namespace {

constexpr int k_idea = 1;

std::string PgpMsg(const char* key, const char* text) { return GetUiText("PgpMsg", key, text); }
std::string KeyProMsg(const char* key, const char* text) { return GetUiText("KeyProDlgMsg", key, text); }
std::string EditKeyCaption() { return GetUiText("KeyProDlgMsg", "EditCaption", "编辑密钥"); }
std::string TrustCaption() { return GetUiText("KeyProDlgMsg", "TrustCaption", "主观信任"); }
std::string WarningCaption() { return GetUiText("KeyProDlgMsg", "WarningCaption", "警告"); }

// Why a key edit failed, and whether the keyrings are as they were.
std::string EditFailureText(engine_error err, const engine_ctx* ctx, bool restored) {
    std::string text = ctx->timed_out ? KeyProMsg("TimedOut", "加密引擎长时间没有响应(可能在等待其他程序锁住的密钥环或信任数据库),"
                                                              "已被终止,密钥没有修改.")
                                      : EngineErrorMessage(err, ctx);
    if (!restored)
        text += "\n" + KeyProMsg("NotRestored", "密钥环未能恢复原状,退出前请检查磁盘空间.");
    return text;
}

// Runs the edit command of params on the key named by its fingerprint.
// The editor rewrites the keyrings (the secret ring for a passphrase, the
// trust database in place for owner trust): they are kept aside and put
// back whole when the run fails, so a broken run never loses a key. A
// failure is told with the engine's reason. An engine silent for
// idle_limit seconds is ended. 0, -1 (no context) or -2.
int RunKeyEdit(Prompter& prompter, edit_params* params, int command, const std::string& fingerprint,
               const std::string& caption, int idle_limit) {
    KeyringSnapshot snapshot;
    if (!snapshot.Take()) {
        ShowMessage(prompter,
                    KeyProMsg("NoSnapshot", "密钥环无法备份(磁盘已满或无法写入),密钥没有修改."), caption,
                    BOX_OK | BOX_ICON_ERROR);
        return PASSPHRASE_EDIT_FAILED;
    }
    engine_ctx* ctx = nullptr;
    if (ctx_new(&ctx)) {
        ShowEngineError(prompter, GPGME_Out_Of_Core, nullptr, caption, BOX_OK | BOX_ICON_ERROR);
        return PASSPHRASE_NO_CONTEXT;
    }
    ctx_set_option(ctx, CTX_OPT_COLLECT_LOG, 1);
    ctx_set_idle_timeout(ctx, idle_limit);
    ctx_set_edit(ctx, params, command);
    const engine_error err = op_edit(ctx, fingerprint.c_str());
    int result = PASSPHRASE_CHANGED;
    if (err) {
        const bool restored = snapshot.Restore();
        ShowMessage(prompter, EditFailureText(err, ctx, restored), caption, BOX_OK | BOX_ICON_ERROR);
        result = PASSPHRASE_EDIT_FAILED;
    }
    ctx_release(ctx);
    return result;
}

// An edit parameter record released with its scope.
class EditParams {
public:
    EditParams() { edit_params_new(&params_); }
    ~EditParams() { edit_params_release(params_); }
    EditParams(const EditParams&) = delete;
    EditParams& operator=(const EditParams&) = delete;
    edit_params* get() const { return params_; }

private:
    edit_params* params_ = nullptr;
};

// The engine edits the first keyblock holding a key of the fingerprint, a
// subkey included; another key may carry this key as its subkey.
bool EngineFindsPrimary(key_cache* cache, const std::string& fpr) {
    engine_key* found = nullptr;
    return !cache || key_cache_find_keyid(cache, fpr.c_str(), 0, &found) != GPGME_No_Error ||
           found->keys.front().fpr == fpr;
}

bool HasEightBitByte(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

}  // namespace

CKeyProperties::CKeyProperties(const KeyEntry& entry, KeyCaches& caches, Prompter& prompter, KeyPropertiesUi& ui,
                               int edit_idle_limit_seconds)
    : entry_(entry), caches_(caches), prompter_(prompter), ui_(ui),
      // The row's own key: a lookup by its key id could also find another key
      // that carries this key as a subkey.
      public_key_(entry.engine_key && !entry.engine_key->keys.empty() ? entry.engine_key : nullptr),
      has_secret_(HasSecretKey(caches.Secret(), public_key_)), edit_idle_limit_(edit_idle_limit_seconds) {
    if (public_key_) trust_text_ = OwnerTrustText(public_key_->ownertrust);
}

std::string CKeyProperties::PropertiesText() const {
    if (!public_key_ || public_key_->keys.empty()) return {};
    const engine_subkey& primary = public_key_->keys.front();
    const std::string& prefs = public_key_->pref_ciphers;
    return FormatText(GetUiText("KeyProDlgFMsg", "1",
                                "类型: %s\r\n密钥ID: %s\r\n算法: %s\r\n大小: %s\r\n创建日期: %s\r\n有效期: %s\r\n"
                                "有效性: %s\r\n加密器: %s\r\n")
                          .c_str(),
                      KeyKindText(public_key_, caches_.Secret()).c_str(), ShortKeyIdText(entry_.key_id).c_str(),
                      AlgorithmText(public_key_, 0).c_str(), KeyLengthText(public_key_, 0).c_str(),
                      DateText(primary.created).c_str(), ExpiryText(primary.expires).c_str(),
                      ::TrustText(public_key_->validity).c_str(),
                      engine_name(105, prefs.empty() ? 0 : static_cast<unsigned char>(prefs[0])));
}

std::string CKeyProperties::FingerprintText() const { return ::FingerprintText(public_key_); }

bool CKeyProperties::CanRevoke() const { return public_key_ && !public_key_->revokers.empty(); }

bool CKeyProperties::EngineEditsThisKey() {
    const std::string& fpr = public_key_->keys.front().fpr;
    if (EngineFindsPrimary(caches_.Public(), fpr) && EngineFindsPrimary(caches_.Secret(), fpr)) return true;
    Tell(KeyProMsg("SubkeyOfOther", "另一个密钥带有此密钥作为子密钥,加密引擎会修改那个密钥.\n密钥没有修改."),
         WarningCaption(), BOX_OK | BOX_ICON_WARNING);
    return false;
}

void CKeyProperties::Tell(const std::string& text, const std::string& caption, unsigned flags) {
    ShowMessage(prompter_, text, caption, flags);
}

bool CKeyProperties::ChangeOwnerTrust(int choice) {
    if (!public_key_ || choice < 0 || choice >= k_trust_choice_count) return false;
    SweepEngineProcesses();
    if (public_key_->revoked || public_key_->expired) {
        Tell(KeyProMsg("1", "密钥状态为吊销或过期.\n不能改变此类密钥的信任度."), WarningCaption(),
             BOX_OK | BOX_ICON_WARNING);
        return false;
    }
    if (!has_secret_ && public_key_->validity < 3 &&
        prompter_.Message(KeyProMsg("2", "这是个无效未知密钥.\n要继续修改密钥信任度吗?"), WarningCaption(),
                          BOX_YES_NO | BOX_ICON_WARNING) != ANSWER_YES)
        return false;
    if (choice == k_trust_choice_count - 1 && !has_secret_ &&
        prompter_.Message(KeyProMsg("3", "确实要设置为完全信任密钥吗?"), TrustCaption(),
                          BOX_YES_NO | BOX_ICON_QUESTION) != ANSWER_YES)
        return false;
    if (!EngineEditsThisKey()) return false;
    EditParams params;
    if (const engine_error err = params.get() ? edit_params_set_trust(params.get(), choice + 1) : GPGME_Out_Of_Core) {
        ShowEngineError(prompter_, err, nullptr, TrustCaption(), BOX_OK | BOX_ICON_ERROR);
        return false;
    }
    // The field shows the new trust only once the engine has taken it.
    if (RunKeyEdit(prompter_, params.get(), EDIT_TRUST, public_key_->keys.front().fpr, TrustCaption(),
                   edit_idle_limit_) !=
        PASSPHRASE_CHANGED)
        return false;
    trust_text_ = OwnerTrustText(choice + 1);
    ++changes_;
    return true;
}

int CKeyProperties::ChangePassphraseAsked() {
    SweepEngineProcesses();
    std::string current, next;
    const wipe_on_exit wipe_current(current), wipe_next(next);
    if (!ui_.AskPassphrases(current, next)) return PASSPHRASE_CANCELLED;
    const int result = ChangePassphrase(current, next);
    if (result == PASSPHRASE_CHANGED)
        Tell(KeyProMsg("4", "密码修改成功!"), HintCaption(), BOX_OK | BOX_ICON_INFO);
    return result;
}

int CKeyProperties::ChangePassphrase(const std::string& current, const std::string& next) {
    if (!has_secret_ || !public_key_) {
        Tell(PgpMsg("NoSecretKey", "没有可用的私钥!"), EditKeyCaption(), BOX_OK | BOX_ICON_WARNING);
        return PASSPHRASE_NO_SECRET_KEY;
    }
    const std::string& prefs = public_key_->pref_ciphers;
    if (!IdeaCipherAvailable() && (prefs.empty() || prefs == std::string(1, static_cast<char>(k_idea)))) {
        Tell(PgpMsg("IdeaKey", "受IDEA加密算法保护\n不能修改密码."), EditKeyCaption(), BOX_OK | BOX_ICON_WARNING);
        return PASSPHRASE_IDEA_KEY;
    }
    if (HasEightBitByte(next)) {
        Tell(PgpMsg("EightBit", "密码包含8-bit字符.\n建议不要使用特殊字符集."), EditKeyCaption(),
             BOX_OK | BOX_ICON_WARNING);
        return PASSPHRASE_8BIT;
    }
    if (!EngineEditsThisKey()) return PASSPHRASE_EDIT_FAILED;
    if (current.size() > k_command_answer_max || next.size() > k_command_answer_max) {
        Tell(FormatText(KeyProMsg("TooLong", "密码太长(最多%d个字符),密码没有修改.").c_str(),
                        static_cast<int>(k_command_answer_max)),
             EditKeyCaption(), BOX_OK | BOX_ICON_WARNING);
        return PASSPHRASE_EDIT_FAILED;
    }
    EditParams params;
    if (!params.get()) {
        ShowEngineError(prompter_, GPGME_Out_Of_Core, nullptr, EditKeyCaption(), BOX_OK | BOX_ICON_ERROR);
        return PASSPHRASE_NO_CONTEXT;
    }
    // The current passphrase is always handed over: the engine asks for it
    // only when the key has one, and whether it has one may have changed
    // since the key list was read.
    if (const engine_error err = edit_params_set_passwd(params.get(), current.c_str(), next.c_str(), 0)) {
        // A line break cannot be passed to the engine as one answer.
        ShowEngineError(prompter_, err, nullptr, EditKeyCaption(), BOX_OK | BOX_ICON_WARNING);
        return PASSPHRASE_EDIT_FAILED;
    }
    return RunKeyEdit(prompter_, params.get(), EDIT_PASSWD, public_key_->keys.front().fpr, EditKeyCaption(),
                      edit_idle_limit_);
}
