#include <gtest/gtest.h>

#include <string>

#include "context.h"
#include "data.h"
#include "error.h"
#include "messages.h"
#include "scripted_prompter.h"
#include "signature.h"
#include "status_texts.h"

TEST(StatusTexts, ErrorCodesHaveTheirTextsAndOthersTheirNumber) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {GPGME_EOF, "文件末尾"},
        {GPGME_Out_Of_Core, "Out Of Core"},
        {GPGME_Too_Many_Procs, "Too Many Procs"},
        {GPGME_Bad_Passphrase, "密码错误"},
        {GPGME_SC_Failure, "智能卡操作失败"},
        {GPGME_RecpError_Untrusted, "密钥不可信任"},
        {38, "未知错误 ec=38"},
        {106, "未知错误 ec=106"},
        {-7, "未知错误 ec=-7"},
    };
    // The streamed code names the failing case. 38, 106 and -7 all give the numbered fallback, the
    // negative code included.
    for (const auto& c : cases) EXPECT_EQ(EngineErrorText(c.code), c.text) << c.code;
    // Only a substring is checked, so only that part of the text is fixed by this test.
    EXPECT_NE(EngineErrorText(GPGME_No_Integrity).find("完整性"), std::string::npos);
}

TEST(StatusTexts, SignatureStates) {
    EXPECT_EQ(SignatureStatusText(0), "验证过程出错");
    EXPECT_EQ(SignatureStatusText(SIG_STATUS_GOOD), "有效签名");
    EXPECT_EQ(SignatureStatusText(SIG_STATUS_NO_PUBKEY), "缺少密钥信息");
    EXPECT_EQ(SignatureStatusText(SIG_STATUS_EXPIRED_KEY), "有效签名(过期的密钥)");
    EXPECT_EQ(SignatureStatusText(SIG_STATUS_REVOKED_KEY), "有效签名(吊销的密钥)");
    EXPECT_EQ(SignatureStatusText(SIG_STATUS_EXPIRED), "签名已过期");
    // State 9 is outside the table and gives an empty string, while 0 has a text of its own.
    EXPECT_EQ(SignatureStatusText(9), "");
}

TEST(StatusTexts, TrustByNumberAndByLetter) {
    const struct {
        int value;
        const char* text;
    } cases[] = {
        {0, "未知"}, {'?', "未知"}, {1, "未定义"}, {'-', "未定义"}, {'q', "未定义"}, {'n', "不信任"},
        {'m', "勉强信任"}, {'f', "基本信任"}, {4, "基本信任"}, {'u', "完全信任"}, {6, "吊销"}, {'r', "吊销"},
        {'e', "???"}, {'v', "???"}, {7, "???"}, {-1, "???"},
    };
    for (const auto& c : cases) EXPECT_EQ(TrustText(c.value), c.text) << c.value;
}

TEST(Messages, EngineErrorShowsTheEngineDiagnosticsForAnInternalProblem) {
    ScriptedPrompter prompter;
    engine_ctx* ctx = nullptr;
    ASSERT_EQ(ctx_new(&ctx), GPGME_No_Error);
    // Called before the context has a log, so the fixed text for the internal problem is shown.
    ShowEngineError(prompter, GPGME_Internal_GPG_Problem, ctx, "提示", BOX_OK);
    ASSERT_EQ(data_new(&ctx->log), GPGME_No_Error);
    const std::string diag = "gpg: invalid option \"--x\"\n";
    data_append_string(ctx->log, diag.c_str());
    // With the log filled, the same code shows the engine's diagnostic instead, without its final
    // line break.
    ShowEngineError(prompter, GPGME_Internal_GPG_Problem, ctx, "提示", BOX_OK);
    // A different code ignores the log and shows its own text with the given caption and flags.
    ShowEngineError(prompter, GPGME_Bad_Passphrase, ctx, "解密", BOX_OK | BOX_ICON_ERROR);
    ctx_release(ctx);

    const auto shown = prompter.Shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "未知的GPG错误.");
    EXPECT_EQ(shown[1].text, "gpg: invalid option \"--x\"");  // without the final line break
    EXPECT_EQ(shown[2].text, "密码错误");
    EXPECT_EQ(shown[2].caption, "解密");
    EXPECT_EQ(shown[2].flags, BOX_OK | BOX_ICON_ERROR);
}

// An engine ended by a signal is told as such, whatever code the
// operation gave, but a cancel (which ends it the same way) keeps its text.
TEST(Messages, AKilledEngineIsToldUnlessTheUserCancelled) {
    engine_ctx* ctx = nullptr;
    ASSERT_EQ(ctx_new(&ctx), GPGME_No_Error);
    // 137 is 128 plus 9, the form a shell reports for a process ended by signal 9.
    ctx->exit_code = 128 + 9;
    EXPECT_EQ(EngineErrorMessage(GPGME_Internal_GPG_Problem, ctx), "加密引擎中断(进程被终止),操作没有完成.");
    EXPECT_EQ(EngineErrorMessage(GPGME_General_Error, ctx), "加密引擎中断(进程被终止),操作没有完成.");
    // A cancel keeps its own text even though the exit code shows a signal.
    EXPECT_EQ(EngineErrorMessage(GPGME_Canceled, ctx), "取消");
    ctx->exit_code = 2;
    // With exit code 2, the general error gives its own text.
    EXPECT_EQ(EngineErrorMessage(GPGME_General_Error, ctx), "一般性错误");
    ctx_release(ctx);
}

TEST(Messages, FormattedTextIsCutAtItsLimitOnACharacterBoundary) {
    ScriptedPrompter prompter;
    std::string long_text;
    // 17000 copies of a three-byte UTF-8 character, 51000 bytes in all.
    for (int i = 0; i < 17000; ++i) long_text += "密";
    ShowFormattedMessage(prompter, nullptr, BOX_OK, "%s", long_text.c_str());
    ShowFormattedMessage(prompter, "提示", BOX_OK, "%d个文件", 3);
    const auto shown = prompter.Shown();
    ASSERT_EQ(shown.size(), 2u);
    // Cut to 16383 whole characters, which is 49149 bytes, so no character is split. The null
    // caption becomes "Log Output".
    EXPECT_EQ(shown[0].text.size(), 16383u * 3);
    EXPECT_EQ(shown[0].caption, "Log Output");
    EXPECT_EQ(shown[1].text, "3个文件");
    EXPECT_EQ(shown[1].caption, "提示");
}
