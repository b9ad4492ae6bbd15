// The clipboard in memory: the bridge's port for as long as it lives.
#pragma once

#include <functional>
#include <string>

#include "util.h"

namespace testsupport {

class MemoryClipboard : public clipboard_port {
public:
    explicit MemoryClipboard(std::string text = {}, engine_error failure = GPGME_No_Error)
        : text(std::move(text)), failure(failure) {
        clipboard_set_port(this);
    }
    // Another port installed meanwhile stays.
    ~MemoryClipboard() override {
        if (clipboard_get_port() == this) clipboard_set_port(nullptr);
    }
    MemoryClipboard(const MemoryClipboard&) = delete;
    MemoryClipboard& operator=(const MemoryClipboard&) = delete;

    engine_error read_text(std::string& out) override {
        if (failure) return failure;
        if (text.empty()) return GPGME_Clip_Get;
        out = text;
        if (after_read) after_read(*this);
        return GPGME_No_Error;
    }
    engine_error write_text(const std::string& t) override {
        if (failure) return failure;
        text = t;
        ++writes;
        if (after_write) after_write(*this);
        return GPGME_No_Error;
    }

    std::string text;
    engine_error failure;  // what every call answers instead, e.g. GPGME_Clip_Open
    int writes = 0;
    // Another program taking the clipboard right after a read or a write.
    std::function<void(MemoryClipboard&)> after_read, after_write;
};

}  // namespace testsupport
