// Message boxes showing texts and engine errors through the prompter.
#pragma once

#include <cstdarg>
#include <string>

#include "prompter.h"

struct engine_ctx;

// The caption of the application's boxes, "提示".
std::string HintCaption();

// A message box in front of every window; the pressed button.
int ShowMessage(Prompter& prompter, const std::string& text, const std::string& caption, unsigned flags);

// What the engine wrote to its log in the context's last run (its own
// "gpg: ..." diagnostics), without the final line break; empty when none
// was collected.
std::string EngineLogText(const engine_ctx* ctx);
// The error's text. For an internal engine problem the engine's own
// diagnostic lines collected in ctx instead, or "未知的GPG错误." when there
// are none.
std::string EngineErrorMessage(int code, const engine_ctx* ctx);
// EngineErrorMessage in a message box.
void ShowEngineError(Prompter& prompter, int code, const engine_ctx* ctx, const std::string& caption,
                     unsigned flags);

// A printf-formatted text (at most 16383 characters, cut at a character
// boundary) in a box; without a caption the caption is "Log Output".
int ShowFormattedMessage(Prompter& prompter, const char* caption, unsigned flags, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// A printf-formatted text.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
