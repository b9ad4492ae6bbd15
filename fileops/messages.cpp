/*
 * Wraps the prompter's message box and turns engine results into texts. EngineErrorMessage picks a
 * killed-engine text, the engine's own log through EngineLogText, or the plain error text.
 * ShowEngineError and ShowFormattedMessage put these texts in a box; the latter shows a printf
 * text that FormatTextV builds and first_characters cuts.
 */
#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "context.h"
#include "error.h"
#include "status_texts.h"
#include "ui_text.h"

namespace {

// The cap ShowFormattedMessage applies, counted by first_characters in UTF-8 characters, not
// bytes.
constexpr size_t k_formatted_limit = 16383;

// Cuts UTF-8 text after at most `limit` characters.
std::string first_characters(const std::string& text, size_t limit) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) belong to the character already counted, so a cut never
        // splits one. With limit 2, "abc" is cut at i=2, giving "ab".
        if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
        if (characters++ == limit) return text.substr(0, i);
    }
    return text;
}

}  // namespace

std::string HintCaption() { return GetUiText("Caption", "Hint", "提示"); }

int ShowMessage(Prompter& prompter, const std::string& text, const std::string& caption, unsigned flags) {
    return prompter.Message(text, caption, flags);
}

std::string EngineLogText(const engine_ctx* ctx) {
    std::string text;
    // The log is freed here with std::free once copied. A null ctx or no log leaves the text
    // empty.
    if (char* log = ctx ? ctx_get_log(ctx) : nullptr) {
        text = log;
        std::free(log);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string EngineErrorMessage(int code, const engine_ctx* ctx) {
    // An engine ended by a signal (exit code 128 and up, which gpg itself
    // never uses) wrote no reason of its own. A cancel ends it that way on
    // purpose and keeps its own text.
    if (code != GPGME_Canceled && ctx && ctx_exit_code(ctx) >= 128)
        return GetUiText("PgpMsg", "EngineKilled", "加密引擎中断(进程被终止),操作没有完成.");
    if (code != GPGME_Internal_GPG_Problem || !ctx) return EngineErrorText(code);
    const std::string text = EngineLogText(ctx);
    return text.empty() ? GetUiText("PgpMsg", "7", "未知的GPG错误.") : text;
}

void ShowEngineError(Prompter& prompter, int code, const engine_ctx* ctx, const std::string& caption,
                     unsigned flags) {
    ShowMessage(prompter, EngineErrorMessage(code, ctx), caption, flags);
}

std::string FormatTextV(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    // The first pass only measures and consumes args, so the write uses the copy made above. A
    // negative length (a formatting error) gives an empty string.
    const int length = std::vsnprintf(nullptr, 0, format, args);
    std::vector<char> buffer(length > 0 ? static_cast<size_t>(length) + 1 : 1);
    if (length > 0) std::vsnprintf(buffer.data(), buffer.size(), format, again);
    va_end(again);
    return std::string(buffer.data());
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
    va_end(args);
    return text;
}

int ShowFormattedMessage(Prompter& prompter, const char* caption, unsigned flags, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = first_characters(FormatTextV(format, args), k_formatted_limit);
    va_end(args);
    return ShowMessage(prompter, text, caption && *caption ? caption : "Log Output", flags);
}
