/*
 * Keeps one process-wide debug log whose level and destination come from GPGME_DEBUG, read lazily
 * on first use under debug_lock. The level is an atomic so callers test it without locking, while
 * the stream and own_stream are only touched under the lock. debug_reset returns everything to the
 * unread state. Messages are formatted outside the lock and written as whole lines under it,
 * either by log_message or piecewise through a debug_line.
 */
#include "debug.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex debug_lock;
// Read without the lock by every DEBUG_LOG; -1: GPGME_DEBUG not read yet.
std::atomic<int> level_value{-1};
FILE* log_stream = nullptr;
// True only when log_stream was opened here, so debug_reset closes it but never stderr.
bool own_stream = false;

std::string trimmed(std::string s) {
    const char* ws = " \t\r\n\v\f";
    s.erase(0, s.find_first_not_of(ws));
    const auto end = s.find_last_not_of(ws);
    // An all-whitespace string becomes empty: both finds return npos.
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

// Caller holds debug_lock.
void init_locked() {
    if (level_value >= 0) return;
    log_stream = stderr;
    own_stream = false;
    const char* value = std::getenv("GPGME_DEBUG");
    if (!value) {
        level_value = 0;
        return;
    }
    // atoi reads the leading digits, so "2:log.txt" gives level 2; negative values clamp to 0, and
    // text with no digits gives 0.
    const int level = std::max(std::atoi(value), 0);
    if (const char* colon = std::strchr(value, ':')) {
        // The file name lies between the first colon and the next one, then is trimmed: "2:
        // log.txt :" names "log.txt". If fopen fails, logging stays on stderr.
        std::string name(colon + 1);
        const auto next = name.find(':');
        if (next != std::string::npos) name.resize(next);
        name = trimmed(name);
        if (!name.empty()) {
            // Close-on-exec ("e"): engine children must not inherit the log.
            if (FILE* f = std::fopen(name.c_str(), "ae")) {
                // Line buffering keeps each written line visible promptly in the file.
                setvbuf(f, nullptr, _IOLBF, 0);
                log_stream = f;
                own_stream = true;
            }
        }
    }
    if (level > 0) {
        std::fprintf(log_stream, "gpgme_debug: level=%d\n", level);
        std::fflush(log_stream);
    }
    // Published last: a thread that sees the level finds the stream ready.
    level_value = level;
}

const char* base_name(const char* file) {
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

// Caller holds debug_lock.
void write_line_locked(int line, const char* file, const std::string& text) {
    if (!log_stream) return;  // reset by another thread meanwhile
    std::fprintf(log_stream, "%s:%d %s", base_name(file), line, text.c_str());
    if (text.empty() || text.back() != '\n') std::fputc('\n', log_stream);
    std::fflush(log_stream);
}

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // The measuring pass uses a copy because vsnprintf consumes a va_list. A formatting error or
    // empty output gives an empty string.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    // The size passed includes the string's own terminator slot, so all n characters fit.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

}  // namespace

int debug_level() {
    // The lock below settles the first read.
    const int level = level_value;
    // Fast path without the lock; only the first callers, or those after debug_reset, take it.
    if (level >= 0) return level;
    std::lock_guard<std::mutex> lock(debug_lock);
    init_locked();
    return level_value;
}

void log_message(int level, int line, const char* file, const char* format, ...) {
    if (debug_level() < level) return;
    va_list args;
    va_start(args, format);
    // Formatting happens before locking so slow formatting does not hold up other threads.
    std::string text = vformat(format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(debug_lock);
    write_line_locked(line, file, text);
}

void debug_begin(debug_line& buffer, int level, int line, const char* file, const char* text) {
    buffer.enabled = debug_level() >= level;
    buffer.line = line;
    buffer.file = file;
    buffer.text.clear();
    // When disabled, text stays empty and debug_add and debug_end do nothing.
    if (buffer.enabled) buffer.text = text;
}

void debug_add(debug_line& buffer, const char* format, ...) {
    if (!buffer.enabled) return;
    va_list args;
    va_start(args, format);
    buffer.text += vformat(format, args);
    va_end(args);
}

void debug_end(debug_line& buffer, const char* text) {
    if (!buffer.enabled) return;
    buffer.text += text;
    std::lock_guard<std::mutex> lock(debug_lock);
    write_line_locked(buffer.line, buffer.file, buffer.text);
    // Disabling after writing makes a second debug_end on the same buffer a no-op.
    buffer.enabled = false;
    buffer.text.clear();
}

void debug_reset() {
    std::lock_guard<std::mutex> lock(debug_lock);
    if (own_stream && log_stream) std::fclose(log_stream);
    log_stream = nullptr;
    own_stream = false;
    // Setting -1 makes the next debug_level call reread GPGME_DEBUG and reopen the stream.
    level_value = -1;
}

void debug_assert_failed(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "%s:%d: assertion `%s' failed\n", file, line, condition);
}
