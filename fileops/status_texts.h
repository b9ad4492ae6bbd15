// The Chinese texts of the engine bridge's results: error codes, signature
// states and trust values. UTF-8.
#pragma once

#include <string>

// The text of an engine_error; a code without a text of its own gives
// "未知错误 ec=<code>".
std::string EngineErrorText(int code);

// The text of a signature_status; empty for a value without one.
std::string SignatureStatusText(int status);

// The text of an owner-trust or validity value: a number 0 to 6 or the
// engine's one-letter value of a key listing ('?', '-', 'q', 'n', 'm', 'f',
// 'u', 'r'); "???" for anything else.
std::string TrustText(int value);
