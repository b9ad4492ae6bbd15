// The engine run of a key import: the key data on the engine's standard
// input, its standard output, status lines and log collected. One runner
// per import command.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct engine_ctx;
struct engine_data;

class CImportRunner {
public:
    // Called on the running thread with each status line ("[GNUPG:] ...")
    // as it comes.
    using StatusObserver = std::function<void(const std::string& line)>;

    // idle_limit_seconds: the engine is ended when it neither reads, writes
    // nor reports for that long.
    explicit CImportRunner(int idle_limit_seconds = 60);
    ~CImportRunner();
    CImportRunner(const CImportRunner&) = delete;
    CImportRunner& operator=(const CImportRunner&) = delete;

    void SetStatusObserver(StatusObserver observer) { observer_ = std::move(observer); }

    // Starts the engine in batch mode with the engine's usual options and
    // these words, input on its standard input. False when it cannot start.
    bool Run(const std::vector<std::string>& arguments, const std::string& input);
    // Waits for the engine started by Run and collects what it said.
    void Collect(std::string& output, std::string& status, std::string& log);
    // "--import": the engine's standard output, or
    // "进程启动失败不能导入密钥." when the engine could not start.
    std::string Import(const std::string& input, std::string& output, std::string& status, std::string& log);

    // From any thread: ends the engine; the run counts as broken.
    void Cancel();
    // The run did not end by itself: cancelled, ended for its silence,
    // killed, or its pipes failed. Keys it wrote may be cut short.
    bool Broken() const { return broken_; }
    int ExitCode() const { return exit_code_; }

private:
    void Watch();
    static void Notified(void* value, int still_open);
    static void StatusLine(void* value, int code, char* args);

    int idle_limit_;
    engine_ctx* ctx_ = nullptr;
    engine_data* output_ = nullptr;  // owned by the run
    std::mutex watch_lock_;
    std::condition_variable watch_wake_;
    StatusObserver observer_;
    std::atomic<unsigned long> activity_{0};
    std::atomic<bool> done_{false};
    std::atomic<bool> cancelled_{false};
    std::string status_lines_;  // of the run in progress, CR LF between
    bool started_ = false;
    bool broken_ = false;
    int exit_code_ = -1;
};

// Takes every line beginning "[GNUPG:] " out of text and returns them, in
// order, joined with CR LF; text keeps the other lines.
std::string SplitStatusLines(std::string& text);
// True when status holds an IMPORT_RES line of at least thirteen numbers
// and one of the third to ninth is positive (something was imported or
// already there).
bool ParseImportResult(const std::string& status);
// The clipboard's text when it holds both "-----BEGIN PGP" and
// "-----END PGP", else empty. could_open is false when the clipboard could
// not be read.
std::string ReadClipboardKeyBlock(bool* could_open = nullptr);
