// The engine bridge's debug log, switched on by GPGME_DEBUG="LEVEL[:FILE[:]]".
// Nothing secret is ever passed here: passphrases and command-pipe answers to
// hidden prompts are written as log_secret_placeholder.
#pragma once

#include <string>

inline constexpr const char* log_secret_placeholder = "[hidden]";

// Current level; reads GPGME_DEBUG on first use.
int debug_level();

// Writes "file:line message" (plus a newline when missing) when level is
// enabled.
void log_message(int level, int line, const char* file, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#define DEBUG_LOG(level, ...) \
    do { \
        if (debug_level() >= (level)) log_message((level), __LINE__, __FILE__, __VA_ARGS__); \
    } while (0)

// Assembles one log line from several pieces; written whole by debug_end so
// lines of different threads never interleave.
struct debug_line {
    bool enabled = false;
    int line = 0;
    const char* file = nullptr;
    std::string text;
};
void debug_begin(debug_line& buffer, int level, int line, const char* file, const char* text);
void debug_add(debug_line& buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
void debug_end(debug_line& buffer, const char* text);

// Forgets the level and closes the log file so the next call reads
// GPGME_DEBUG again (tests change it).
void debug_reset();

// Prints "file:line: assertion `condition' failed" to stderr and returns:
// argument checks never stop the program.
void debug_assert_failed(const char* file, int line, const char* condition);
