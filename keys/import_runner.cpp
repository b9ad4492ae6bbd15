#include "import_runner.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "context.h"
#include "data.h"
#include "opcommon.h"
#include "rungpg.h"
#include "status.h"
#include "ui_text.h"
#include "util.h"

namespace {

constexpr char k_status_prefix[] = "[GNUPG:] ";
constexpr size_t k_status_prefix_len = sizeof k_status_prefix - 1;

bool IsStatusLine(const std::string& text, size_t at) {
    return text.compare(at, k_status_prefix_len, k_status_prefix) == 0;
}

const char* StatusKeyword(int code) {
    size_t count = 0;
    const status_table_entry* table = status_table(&count);
    for (size_t i = 0; i < count; ++i)
        if (table[i].code == code) return table[i].keyword;
    return nullptr;
}

// The engine ends by itself with 0, 1 or 2; anything else is a signal or
// an engine that could not be waited for.
bool EndedByItself(int exit_code) { return exit_code >= 0 && exit_code <= 2; }

}  // namespace

CImportRunner::CImportRunner(int idle_limit_seconds) : idle_limit_(idle_limit_seconds) {
    if (ctx_new(&ctx_) != GPGME_No_Error) ctx_ = nullptr;
    if (!ctx_) return;
    ctx_set_option(ctx_, CTX_OPT_COLLECT_LOG, 1);
    ctx_set_io_notify(ctx_, Notified, this);
}

CImportRunner::~CImportRunner() { ctx_release(ctx_); }

bool CImportRunner::Run(const std::vector<std::string>& arguments, const std::string& input) {
    if (!ctx_ || started_) return false;
    engine_process* runner = nullptr;
    if (ctx_op_begin(ctx_, &runner) != GPGME_No_Error) return false;
    engine_data* in = nullptr;
    engine_data* out = nullptr;
    // The input is only read from: no copy of the key data is made.
    if (data_new_from_mem(&in, input.data(), input.size(), false) != GPGME_No_Error ||
        data_new(&out) != GPGME_No_Error) {
        data_release(in);
        data_release(out);
        ctx_op_fail(ctx_, GPGME_Out_Of_Core);
        return false;
    }
    data_set_secret(in);
    data_set_secret(out);
    data_set_mode(in, DATA_MODE_OUT);
    data_set_mode(out, DATA_MODE_IN);
    runner_own_data(runner, in);
    runner_own_data(runner, out);
    runner_set_status_handler(runner, StatusLine, this);
    add_home(runner);
    for (const std::string& word : arguments) runner_add_arg(runner, word.c_str());
    runner_add_data(runner, in, 0);
    runner_add_data(runner, out, 1);
    output_ = out;
    if (ctx_op_spawn(ctx_) != GPGME_No_Error) {
        output_ = nullptr;
        return false;
    }
    started_ = true;
    return true;
}

void CImportRunner::Collect(std::string& output, std::string& status, std::string& log) {
    output.clear();
    status.clear();
    log.clear();
    if (!started_) return;
    done_ = false;
    std::thread watchdog(&CImportRunner::Watch, this);
    const engine_error transport = ctx_op_wait(ctx_);
    {
        std::lock_guard lock(watch_lock_);
        done_ = true;
    }
    watch_wake_.notify_all();
    watchdog.join();
    exit_code_ = ctx_exit_code(ctx_);
    broken_ = cancelled_ || transport != GPGME_No_Error || !EndedByItself(exit_code_);
    if (output_ && output_->len) output.assign(output_->data, output_->len);
    if (ctx_->log && ctx_->log->len) log.assign(ctx_->log->data, ctx_->log->len);
    // Status lines that reached the log (an engine writing them to its
    // error output) count as well.
    const std::string in_log = SplitStatusLines(log);
    status = status_lines_;
    if (!in_log.empty()) status += (status.empty() ? "" : "\r\n") + in_log;
    status_lines_.clear();
    started_ = false;
}

std::string CImportRunner::Import(const std::string& input, std::string& output, std::string& status,
                                  std::string& log) {
    // The status lines come on the runner's own status descriptor.
    if (!Run({"--import"}, input)) {
        output.clear();
        status.clear();
        log.clear();
        return GetUiText("KeysMagPageMsg", "ImportStartFailed", "进程启动失败不能导入密钥.");
    }
    Collect(output, status, log);
    return output;
}

void CImportRunner::Cancel() {
    cancelled_ = true;
    if (ctx_) ctx_cancel(ctx_);
}

void CImportRunner::Watch() {
    std::unique_lock lock(watch_lock_);
    unsigned long seen = activity_;
    while (!done_) {
        const bool woken = watch_wake_.wait_for(lock, std::chrono::seconds(idle_limit_), [this] { return done_.load(); });
        if (woken) return;
        const unsigned long now = activity_;
        if (now == seen) {
            Cancel();
            return;
        }
        seen = now;
    }
}

void CImportRunner::Notified(void* value, int) { ++static_cast<CImportRunner*>(value)->activity_; }

void CImportRunner::StatusLine(void* value, int code, char* args) {
    auto* self = static_cast<CImportRunner*>(value);
    const char* keyword = StatusKeyword(code);
    if (!keyword) return;
    std::string line = std::string(k_status_prefix) + keyword;
    if (args && *args) line += std::string(" ") + args;
    if (!self->status_lines_.empty()) self->status_lines_ += "\r\n";
    self->status_lines_ += line;
    if (self->observer_) self->observer_(line);
}

std::string SplitStatusLines(std::string& text) {
    std::string status, rest;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        if (IsStatusLine(text, pos)) {
            std::string line = text.substr(pos, end - pos);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (!status.empty()) status += "\r\n";
            status += line;
        } else {
            rest.append(text, pos, end - pos);
        }
        pos = end;
    }
    text = std::move(rest);
    return status;
}

bool ParseImportResult(const std::string& status) {
    static const std::string key = std::string(k_status_prefix) + "IMPORT_RES ";
    size_t at = status.find(key);
    if (at == std::string::npos) return false;
    at += key.size();
    const size_t end = status.find_first_of("\r\n", at);
    const std::string numbers = status.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::vector<long> values;
    size_t pos = 0;
    while (pos < numbers.size()) {
        const size_t next = numbers.find(' ', pos);
        const std::string word = numbers.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        if (!word.empty()) {
            if (word.find_first_not_of("0123456789") != std::string::npos) return false;
            values.push_back(std::stol(word.substr(0, 9)));
        }
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    if (values.size() < 13) return false;
    for (size_t i = 2; i <= 8; ++i)
        if (values[i] > 0) return true;
    return false;
}

std::string ReadClipboardKeyBlock(bool* could_open) {
    if (could_open) *could_open = true;
    clipboard_port* port = clipboard_get_port();
    std::string text;
    const engine_error err = port ? port->read_text(text) : GPGME_Clip_Open;
    if (err == GPGME_Clip_Open && could_open) *could_open = false;
    if (err != GPGME_No_Error) return {};
    if (text.find("-----BEGIN PGP") == std::string::npos || text.find("-----END PGP") == std::string::npos) {
        wipe_string(text);
        return {};
    }
    return text;
}
