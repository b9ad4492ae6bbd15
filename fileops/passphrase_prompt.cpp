/*
 * Turns the engine's passphrase request into dialog text and answers it for a batch job.
 * BuildPassphrasePrompt parses the request's three lines into a kind, a key id and a message.
 * PagePassphraseCallback uses it to consult the job's PassphraseCache, and otherwise asks through
 * the job's UI. It then copies the answer into the job's fixed buffer and returns that buffer to
 * the engine.
 */
#include "passphrase_prompt.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <sstream>

#include "file_ops_ui.h"
#include "key.h"
#include "messages.h"
#include "passphrase_cache.h"
#include "pgp_job.h"
#include "ui_text.h"
#include "util.h"

namespace {

// The longest user id taken from the hint line.
constexpr size_t k_hint_uid_limit = 126;

std::string Last8(const std::string& id) { return id.size() > 8 ? id.substr(id.size() - 8) : id; }

bool IsKeyId(const std::string& word) {
    // A long key id: exactly 16 hexadecimal digits.
    if (word.size() != 16) return false;
    for (char c : word)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

PassphrasePrompt BuildPassphrasePrompt(const char* description, KeyNames& names) {
    PassphrasePrompt prompt;
    const std::string text = description ? description : "";
    if (text.starts_with("ENTER_PASSPHRASE"))
        prompt.kind = 0;
    else if (text.starts_with("TRY_AGAIN"))
        prompt.kind = 1;
    std::istringstream lines(text);
    std::string keyword, hint, info;
    std::getline(lines, keyword);
    std::getline(lines, hint);
    std::getline(lines, info);
    std::istringstream words(info);
    std::string key_id, main_key_id;
    long algo = 0;
    // A line with too few words leaves the missing ids empty, or algo at 0.
    words >> key_id >> main_key_id >> algo;
    if (IsKeyId(key_id)) prompt.keyId = key_id;
    if (text.find("[User ID hint missing]") != std::string::npos ||
        text.find("[passphrase info missing]") != std::string::npos || prompt.keyId.empty()) {
        prompt.text = GetUiText("PgpMsg", "1", "您必须输入密码来解锁私钥\n用户密钥: [缺少用户ID线索]\n      [缺少密码信息]\n");
        return prompt;
    }
    // The hint line starts with the 16-digit key id and a space, so the user id begins at 17. The
    // key ring's name is preferred when it has one.
    const std::string hint_uid = hint.size() > 17 ? hint.substr(17, k_hint_uid_limit) : std::string();
    const std::string uid = names.UserId(key_id).value_or(hint_uid);
    const char* algo_name = engine_name(3, algo);
    // A subkey's request names both ids, shortened to their last 8 digits; the main key's request
    // shows its full 16-digit id.
    if (key_id != main_key_id) {
        const std::string format =
            GetUiText("PgpFMsg", "1", "您必须输入密码来解锁私钥\n用户密钥: \"%s\"\n%s key, ID %s (主键ID %s)\n");
        prompt.text = FormatText(format.c_str(), uid.c_str(), algo_name, Last8(key_id).c_str(),
                                 Last8(main_key_id).c_str());
    } else {
        const std::string format = GetUiText("PgpFMsg", "2", "您必须输入密码来解锁私钥\n用户密钥: \"%s\"\n%s key, ID %s\n");
        prompt.text = FormatText(format.c_str(), uid.c_str(), algo_name, key_id.c_str());
    }
    return prompt;
}

const char* PagePassphraseCallback(void* value, const char* description, passphrase_state*) {
    auto* job = static_cast<PgpJob*>(value);
    PassphraseContext& pass = job->passphrase;
    // Without a description nothing is asked, and the job's passphrase context is wiped.
    if (!description) {
        pass.Wipe();
        return nullptr;
    }
    const PassphrasePrompt prompt = BuildPassphrasePrompt(description, job->names);
    pass.keyId = prompt.keyId;
    const bool cacheable = !prompt.keyId.empty();
    // Any request that is not a first one, retries included, drops the cached passphrase, so a
    // rejected one is never offered again.
    if (prompt.kind != 0 && cacheable) job->cache.Forget(prompt.keyId);
    if (cacheable && job->cache.CopyInto(prompt.keyId, pass.buffer, sizeof pass.buffer)) return pass.buffer;

    const bool retry = prompt.kind == 1;
    std::optional<std::string> answer;
    // Mode 0 opens the decryption dialog, which also lists the message's recipients; any other
    // mode asks for a signing password.
    if (pass.mode == 0) {
        DecryptionPasswordRequest request;
        request.title = retry ? GetUiText("PgpMsg", "36", "密码错误从新输入解密密码")
                              : GetUiText("PgpMsg", "35", "输入解密密码");
        request.prompt = prompt.text;
        request.recipients = job->messageRecipients;
        answer = job->ui.AskDecryptionPassword(request);
    } else {
        const std::string title = retry ? GetUiText("PgpMsg", "38", "密码错误从新输入签名用户密码")
                                        : GetUiText("PgpMsg", "37", "输入签名用户密码");
        answer = job->ui.AskSigningPassword(title, prompt.text);
    }
    if (!answer) {
        pass.cancelled = true;
        job->stopBatch = 1;
        return nullptr;
    }
    pass.cancelled = false;
    // Being strictly shorter than the buffer leaves room for the NUL; only a passphrase that fits
    // is cached.
    const bool fits = answer->size() < sizeof pass.buffer;
    if (fits) {
        if (cacheable) job->cache.Store(prompt.keyId, *answer);
        std::memcpy(pass.buffer, answer->c_str(), answer->size() + 1);
    }
    // The dialog's copy is wiped whether or not it was used.
    wipe_string(*answer);
    // A passphrase too long for the engine's buffer could only be cut, and
    // a cut one is wrong: the engine is told it was not given.
    return fits ? pass.buffer : nullptr;
}
