#include "status_texts.h"

#include <cstdio>

#include "error.h"
#include "signature.h"
#include "ui_text.h"

namespace {

// One row of the error table: an engine code and the default text shown for it.
struct error_text_entry {
    int code;
    const char* text;
};

// Searched from the top, and the first row with a matching code wins. The key into the UI texts
// comes from error_name, not from the row.
constexpr error_text_entry k_error_texts[] = {
    {GPGME_EOF, "文件末尾"},
    {GPGME_No_Error, "无错误"},
    {GPGME_General_Error, "一般性错误"},
    {GPGME_Out_Of_Core, "Out Of Core"},
    {GPGME_Invalid_Value, "无效值"},
    {GPGME_Busy, "正忙"},
    {GPGME_No_Request, "无请求"},
    {GPGME_Exec_Error, "执行错误"},
    {GPGME_Too_Many_Procs, "Too Many Procs"},
    {GPGME_Pipe_Error, "管道操作错误"},
    {GPGME_No_Recipients, "无接收人"},
    {GPGME_No_Data, "无数据"},
    {GPGME_Conflict, "冲突"},
    {GPGME_Not_Implemented, "没有执行"},
    {GPGME_Read_Error, "读错误"},
    {GPGME_Write_Error, "写错误"},
    {GPGME_Invalid_Type, "无效类型"},
    {GPGME_Invalid_Mode, "无效Mode"},
    {GPGME_File_Error, "文件错误"},
    {GPGME_Decryption_Failed, "解密失败"},
    {GPGME_Signing_Failed, "签名失败"},
    {GPGME_No_Passphrase, "没有密码"},
    {GPGME_No_Seckey, "没有可用私钥"},
    {GPGME_Canceled, "取消"},
    {GPGME_Invalid_Key, "无效密钥"},
    {GPGME_Invalid_Engine, "无效引擎"},
    {GPGME_Bad_Signature, "坏的签名"},
    {GPGME_Bad_Passphrase, "密码错误"},
    {GPGME_No_Pubkey, "没有可用公钥"},
    {GPGME_Inv_Recipients, "无效接收人"},
    {GPGME_Encryption_Failed, "加密失败"},
    {GPGME_Internal_GPG_Problem, "GPG参数错误出错."},
    {GPGME_Clip_Open, "不能打开剪贴板"},
    {GPGME_Clip_Empty, "剪贴板为空"},
    {GPGME_Clip_Get, "不能获取剪贴板数据"},
    {GPGME_Cipher_IDEA, "保护算法1(IDEA)不支持."},
    {GPGME_Conf_InvOption, "配置文件(gpg.conf)包含无效选项."},
    {GPGME_SC_Failure, "智能卡操作失败"},
    // A message without an integrity check is refused: it may have been
    // changed on its way.
    {GPGME_No_Integrity, "数据没有完整性保护,可能已被篡改"},
    {GPGME_RecpError_NoReason, "未知的原因"},
    {GPGME_RecpError_NotFound, "未找到"},
    {GPGME_RecpError_Ambigious, "不明确的规范"},
    {GPGME_RecpError_WrongKeyUsage, "密钥使用错误"},
    {GPGME_RecpError_Revoked, "密钥已注销"},
    {GPGME_RecpError_Expired, "密钥已过期"},
    {GPGME_RecpError_NotSecret, "无私钥"},
    {GPGME_RecpError_Untrusted, "密钥不可信任"},
};

}  // namespace

std::string EngineErrorText(int code) {
    for (const auto& entry : k_error_texts) {
        if (entry.code != code) continue;
        // A null name is replaced by an empty key, so GetUiText never receives a null pointer.
        const char* name = error_name(code);
        return GetUiText("GpgError", name ? name : "", entry.text);
    }
    // 64 bytes hold the fallback text and the code, and snprintf cuts a longer text short instead
    // of overrunning. For code 999 the result is the default text followed by " ec=999".
    char text[64];
    std::snprintf(text, sizeof text, "%s ec=%d", GetUiText("GpgError", "default", "未知错误").c_str(), code);
    return text;
}

std::string SignatureStatusText(int status) {
    switch (status) {
    // The case labels are status values, while the strings are UI text keys that do not follow
    // them: the expired-signature case uses key 9, and the two key cases below use 7 and 8.
    case 0: return GetUiText("SigState", "1", "验证过程出错");
    case SIG_STATUS_GOOD: return GetUiText("SigState", "2", "有效签名");
    case SIG_STATUS_BAD: return GetUiText("SigState", "3", "无效签名");
    case SIG_STATUS_NO_PUBKEY: return GetUiText("SigState", "4", "缺少密钥信息");
    case 4: return GetUiText("SigState", "5", "无效的OpenPGP签名");
    case SIG_STATUS_ERROR: return GetUiText("SigState", "6", "签名错误");
    // The signature itself has run out of time, so it no longer vouches
    // for the data.
    case SIG_STATUS_EXPIRED: return GetUiText("SigState", "9", "签名已过期");
    case SIG_STATUS_EXPIRED_KEY: return GetUiText("SigState", "7", "有效签名(过期的密钥)");
    case SIG_STATUS_REVOKED_KEY: return GetUiText("SigState", "8", "有效签名(吊销的密钥)");
    // An unknown status gives an empty string rather than a generic text.
    default: return "";
    }
}

std::string TrustText(int value) {
    switch (value) {
    // Each level answers both to its number and to the letter a key listing uses, so 2 and 'n'
    // give the same text. The UI keys do not follow the numbers: 1 uses key 6 and 6 uses key 7.
    case 0: case '?': return GetUiText("Trust", "1", "未知");
    case 1: case '-': case 'q': return GetUiText("Trust", "6", "未定义");
    case 2: case 'n': return GetUiText("Trust", "2", "不信任");
    case 3: case 'm': return GetUiText("Trust", "3", "勉强信任");
    case 4: case 'f': return GetUiText("Trust", "4", "基本信任");
    case 5: case 'u': return GetUiText("Trust", "5", "完全信任");
    case 6: case 'r': return GetUiText("Trust", "7", "吊销");
    default: return "???";
    }
}
