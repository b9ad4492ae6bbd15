/*
 * Runs the engine's key import with the key data on its standard input, and collects its output,
 * log, IMPORT_RES line and a count of imported keys. Import resets the per-run state, holds a
 * ctx_call scope, starts the process through StartImport and waits for it. StatusLine is
 * registered with the runner as its value and records status lines while the run goes. Cancel may
 * come from another thread and sets cancelled_, which Import reads before starting and after the
 * wait. The free helpers check an IMPORT_RES line and fetch armored text from the clipboard.
 */
#include "import_runner.h"

#include <vector>

#include "context.h"
#include "data.h"
#include "opcommon.h"
#include "rungpg.h"
#include "status.h"
#include "ui_text.h"
#include "util.h"

namespace {

// The engine ends by itself with 0, 1 or 2; anything else is a signal or
// an engine that could not be waited for.
bool EndedByItself(int exit_code) { return exit_code >= 0 && exit_code <= 2; }

std::string StartFailedText() { return GetUiText("KeysMagPageMsg", "ImportStartFailed", "进程启动失败不能导入密钥."); }

// Starts "--import" with input on the engine's standard input; out gets
// its standard output, owned by the run.
bool StartImport(engine_ctx* ctx, const std::string& input, engine_data*& out, void* status_value,
                 status_handler_t status) {
    engine_process* runner = nullptr;
    if (ctx_op_begin(ctx, &runner) != GPGME_No_Error) return false;
    engine_data* in = nullptr;
    // The input is only read from: no copy of the key data is made.
    if (data_new_from_mem(&in, input.data(), input.size(), false) != GPGME_No_Error ||
        data_new(&out) != GPGME_No_Error) {
        data_release(in);
        data_release(out);
        ctx_op_fail(ctx, GPGME_Out_Of_Core);
        return false;
    }
    data_set_secret(in);
    data_set_secret(out);
    data_set_mode(in, DATA_MODE_OUT);
    data_set_mode(out, DATA_MODE_IN);
    // From here the runner owns both buffers, so they are not released on this path, and Import
    // reads out after the wait.
    runner_own_data(runner, in);
    runner_own_data(runner, out);
    runner_set_status_handler(runner, status, status_value);
    add_home(runner);
    runner_add_arg(runner, "--import");
    runner_add_data(runner, in, 0);
    runner_add_data(runner, out, 1);
    return ctx_op_spawn(ctx) == GPGME_No_Error;
}

}  // namespace

CImportRunner::CImportRunner(int idle_limit_seconds) {
    if (ctx_new(&ctx_) != GPGME_No_Error) ctx_ = nullptr;
    if (!ctx_) return;
    ctx_set_option(ctx_, CTX_OPT_COLLECT_LOG, 1);
    ctx_set_idle_timeout(ctx_, idle_limit_seconds);
}

CImportRunner::~CImportRunner() { ctx_release(ctx_); }

std::string CImportRunner::Import(const std::string& input, std::string& log) {
    log.clear();
    import_result_.clear();
    last_fpr_.clear();
    keys_done_ = 0;
    broken_ = false;
    if (!ctx_) return StartFailedText();
    // From here a cancel reaches the engine; one that came before is seen
    // in cancelled_.
    const ctx_call call(ctx_);
    engine_data* out = nullptr;
    // A cancel before the start returns empty text with Broken() true, instead of the
    // start-failure message.
    if (cancelled_ || !StartImport(ctx_, input, out, this, StatusLine)) {
        broken_ = cancelled_;
        return broken_ ? std::string() : StartFailedText();
    }
    const engine_error transport = ctx_op_wait(ctx_);
    // Example: exit code 2 with no timeout, cancel or transport error is not broken; exit code -1
    // or 9 is broken.
    broken_ = cancelled_ || ctx_->timed_out || transport != GPGME_No_Error || !EndedByItself(ctx_exit_code(ctx_));
    if (ctx_->log && ctx_->log->len) log.assign(ctx_->log->data, ctx_->log->len);
    return out->len ? std::string(out->data, out->len) : std::string();
}

void CImportRunner::Cancel() {
    cancelled_ = true;
    if (ctx_) ctx_cancel(ctx_);
}

void CImportRunner::StatusLine(void* value, int code, char* args) {
    auto* self = static_cast<CImportRunner*>(value);
    const std::string text = args ? args : "";
    if (code == STATUS_IMPORT_RES) {
        self->import_result_ = text;
    } else if (code == STATUS_IMPORT_OK) {
        // A secret key is reported twice, its public part after it.
        const std::string fpr = text.substr(text.rfind(' ') + 1);
        // Comparing only with the previous fingerprint lets the back-to-back secret and public
        // reports of one key count once.
        if (fpr != self->last_fpr_) ++self->keys_done_;
        self->last_fpr_ = fpr;
    }
}

bool ParseImportResult(const std::string& import_res) {
    std::vector<long> values;
    size_t pos = 0;
    while (pos < import_res.size()) {
        const size_t next = import_res.find(' ', pos);
        const std::string word = import_res.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        if (!word.empty()) {
            if (word.find_first_not_of("0123456789") != std::string::npos) return false;
            // At most nine digits are converted, so stol cannot overflow; a longer number is cut
            // to its first nine digits.
            values.push_back(std::stol(word.substr(0, 9)));
        }
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    if (values.size() < 13) return false;
    // Example: "5 0 3 0 0 0 0 0 0 0 0 0 0" has 3 as its third number and gives true; thirteen
    // zeros give false.
    for (size_t i = 2; i <= 8; ++i)
        if (values[i] > 0) return true;
    return false;
}

std::string ReadClipboardKeyBlock(bool* could_open) {
    if (could_open) *could_open = true;
    clipboard_port* port = clipboard_get_port();
    std::string text;
    const engine_error err = port ? port->read_text(text) : GPGME_Clip_Open;
    // Only a failed open clears could_open; another read error leaves it true but still returns
    // empty.
    if (err == GPGME_Clip_Open && could_open) *could_open = false;
    if (err != GPGME_No_Error) return {};
    if (text.find("-----BEGIN PGP") == std::string::npos || text.find("-----END PGP") == std::string::npos) {
        wipe_string(text);
        return {};
    }
    return text;
}
