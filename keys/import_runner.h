// The engine run of a key import: the key data on the engine's standard
// input, its standard output, result and log collected. One runner per
// import command.
#pragma once

#include <atomic>
#include <string>

struct engine_ctx;

class CImportRunner {
public:
    // idle_limit_seconds: the engine is ended when it neither reads, writes
    // nor reports for that long.
    explicit CImportRunner(int idle_limit_seconds = 60);
    ~CImportRunner();
    CImportRunner(const CImportRunner&) = delete;
    CImportRunner& operator=(const CImportRunner&) = delete;

    // "--import" in batch mode with the engine's usual options, input on
    // its standard input: the engine's standard output, or
    // "进程启动失败不能导入密钥." when the engine could not start. log gets
    // what the engine logged.
    std::string Import(const std::string& input, std::string& log);

    // From any thread, also before Import: ends the engine; the run counts
    // as broken.
    void Cancel();
    // The run did not end by itself: cancelled, ended for its silence,
    // killed, or its pipes failed. Keys it wrote may be cut short.
    bool Broken() const { return broken_; }
    // From any thread: keys the engine reported imported so far (a secret
    // key and its public part count once).
    int KeysDone() const { return keys_done_; }
    // The arguments of the engine's IMPORT_RES line; empty without one.
    const std::string& ImportResult() const { return import_result_; }

private:
    static void StatusLine(void* value, int code, char* args);

    engine_ctx* ctx_ = nullptr;
    std::atomic<bool> cancelled_{false};
    std::atomic<int> keys_done_{0};
    std::string last_fpr_;
    std::string import_result_;
    bool broken_ = false;
};

// True when the IMPORT_RES arguments hold at least thirteen numbers and
// one of the third to ninth is positive (something was imported or already
// there).
bool ParseImportResult(const std::string& import_res);
// The clipboard's text when it holds both "-----BEGIN PGP" and
// "-----END PGP", else empty. could_open is false when the clipboard could
// not be read.
std::string ReadClipboardKeyBlock(bool* could_open = nullptr);
