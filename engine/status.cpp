/*
 * Maps the engine's status keywords to codes, and holds the status handling that several
 * operations share. passphrase_status records passphrase-related lines in a passphrase_state, and
 * passphrase_command reads that state when the engine asks for a secret. The hint, info and
 * bad-passphrase count must therefore arrive before the GET_HIDDEN line that uses them.
 * progress_status forwards PROGRESS lines to the context's progress handler.
 */
#include "status.h"

#include <cstdlib>
#include <cstring>

#include "context.h"
#include "debug.h"

namespace {

// Must stay sorted in strcmp byte order for status_lookup; '_' sorts after the letters, so
// "BADSIG" comes before "BAD_PASSPHRASE".
constexpr status_table_entry k_status_table[] = {
    {"ABORT", STATUS_ABORT},
    {"ALREADY_SIGNED", STATUS_ALREADY_SIGNED},
    {"BADARMOR", STATUS_BADARMOR},
    {"BADMDC", STATUS_BADMDC},
    {"BADSIG", STATUS_BADSIG},
    {"BAD_PASSPHRASE", STATUS_BAD_PASSPHRASE},
    {"BEGIN_DECRYPTION", STATUS_BEGIN_DECRYPTION},
    {"BEGIN_ENCRYPTION", STATUS_BEGIN_ENCRYPTION},
    {"BEGIN_STREAM", STATUS_BEGIN_STREAM},
    {"CARDCTRL", STATUS_CARDCTRL},
    {"DECRYPTION_FAILED", STATUS_DECRYPTION_FAILED},
    {"DECRYPTION_INFO", STATUS_DECRYPTION_INFO},
    {"DECRYPTION_OKAY", STATUS_DECRYPTION_OKAY},
    {"DELETE_PROBLEM", STATUS_DELETE_PROBLEM},
    {"ENC_TO", STATUS_ENC_TO},
    {"END_DECRYPTION", STATUS_END_DECRYPTION},
    {"END_ENCRYPTION", STATUS_END_ENCRYPTION},
    {"END_STREAM", STATUS_END_STREAM},
    {"ENTER", STATUS_ENTER},
    {"ERRMDC", STATUS_ERRMDC},
    {"ERROR", STATUS_ERROR},
    {"ERRSIG", STATUS_ERRSIG},
    {"EXPKEYSIG", STATUS_EXPKEYSIG},
    {"EXPSIG", STATUS_EXPSIG},
    {"FILE_DONE", STATUS_FILE_DONE},
    {"FILE_ERROR", STATUS_FILE_ERROR},
    {"FILE_START", STATUS_FILE_START},
    {"GET_BOOL", STATUS_GET_BOOL},
    {"GET_HIDDEN", STATUS_GET_HIDDEN},
    {"GET_LINE", STATUS_GET_LINE},
    {"GOODMDC", STATUS_GOODMDC},
    {"GOODSIG", STATUS_GOODSIG},
    {"GOOD_PASSPHRASE", STATUS_GOOD_PASSPHRASE},
    {"GOT_IT", STATUS_GOT_IT},
    {"IMPORTED", STATUS_IMPORTED},
    {"IMPORT_CHECK", STATUS_IMPORT_CHECK},
    {"IMPORT_OK", STATUS_IMPORT_OK},
    {"IMPORT_PROBLEM", STATUS_IMPORT_PROBLEM},
    {"IMPORT_RES", STATUS_IMPORT_RES},
    {"INV_RECP", STATUS_INV_RECP},
    {"KEYEXPIRED", STATUS_KEYEXPIRED},
    {"KEYREVOKED", STATUS_KEYREVOKED},
    {"KEY_CREATED", STATUS_KEY_CREATED},
    {"LEAVE", STATUS_LEAVE},
    {"MISSING_PASSPHRASE", STATUS_MISSING_PASSPHRASE},
    {"NEED_PASSPHRASE", STATUS_NEED_PASSPHRASE},
    {"NEED_PASSPHRASE_PIN", STATUS_NEED_PASSPHRASE_PIN},
    {"NEED_PASSPHRASE_SYM", STATUS_NEED_PASSPHRASE_SYM},
    {"NODATA", STATUS_NODATA},
    {"NOTATION_DATA", STATUS_NOTATION_DATA},
    {"NOTATION_NAME", STATUS_NOTATION_NAME},
    {"NO_PUBKEY", STATUS_NO_PUBKEY},
    {"NO_RECP", STATUS_NO_RECP},
    {"NO_SECKEY", STATUS_NO_SECKEY},
    {"PLAINTEXT", STATUS_PLAINTEXT},
    {"PLAINTEXT_LENGTH", STATUS_PLAINTEXT_LENGTH},
    {"POLICY_URL", STATUS_POLICY_URL},
    {"PROGRESS", STATUS_PROGRESS},
    {"REVKEYSIG", STATUS_REVKEYSIG},
    {"RSA_OR_IDEA", STATUS_RSA_OR_IDEA},
    {"SC_OP_FAILURE", STATUS_SC_OP_FAILURE},
    {"SC_OP_SUCCESS", STATUS_SC_OP_SUCCESS},
    {"SESSION_KEY", STATUS_SESSION_KEY},
    {"SIGEXPIRED", STATUS_SIGEXPIRED},
    {"SIG_CREATED", STATUS_SIG_CREATED},
    {"SIG_ID", STATUS_SIG_ID},
    {"SIG_SUBPACKET", STATUS_SIG_SUBPACKET},
    {"TRUNCATED", STATUS_TRUNCATED},
    {"TRUST_FULLY", STATUS_TRUST_FULLY},
    {"TRUST_MARGINAL", STATUS_TRUST_MARGINAL},
    {"TRUST_NEVER", STATUS_TRUST_NEVER},
    {"TRUST_ULTIMATE", STATUS_TRUST_ULTIMATE},
    {"TRUST_UNDEFINED", STATUS_TRUST_UNDEFINED},
    {"UNEXPECTED", STATUS_UNEXPECTED},
    {"USERID_HINT", STATUS_USERID_HINT},
    {"VALIDSIG", STATUS_VALIDSIG},
};

constexpr size_t k_status_count = sizeof k_status_table / sizeof k_status_table[0];

}  // namespace

const status_table_entry* status_table(size_t* count) {
    if (count) *count = k_status_count;
    return k_status_table;
}

int status_lookup(const char* keyword) {
    size_t lo = 0, hi = k_status_count;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        // Bisection over the sorted table; an unknown keyword, or one that would fall out of
        // order, gives -1.
        const int c = std::strcmp(keyword, k_status_table[mid].keyword);
        if (c == 0) return k_status_table[mid].code;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return -1;
}

void passphrase_status(passphrase_state* state, int code, const char* args) {
    if (!state) return;
    switch (code) {
    case STATUS_USERID_HINT:
        state->userid_hint = args;
        break;
    case STATUS_NEED_PASSPHRASE:
    case STATUS_NEED_PASSPHRASE_SYM:
        state->passphrase_info = args;
        break;
    case STATUS_BAD_PASSPHRASE:
        // Counts failures in a row; a GOOD_PASSPHRASE line, or a request passed on to the handler,
        // resets the count to 0.
        state->bad_passphrase++;
        DEBUG_LOG(1, "Bad passphrase - once again please\n");
        break;
    case STATUS_GOOD_PASSPHRASE:
        state->bad_passphrase = 0;
        break;
    case STATUS_MISSING_PASSPHRASE:
        state->missing_passphrase = true;
        DEBUG_LOG(1, "missing passphrase - stop\n");
        break;
    case STATUS_CARDCTRL:
        // Only lines whose first character is '3' set the serial: the text after the first two
        // characters, at most 32 of them.
        if (args[0] == '3') {
            const size_t len = std::strlen(args);
            state->card_serial = len > 2 ? std::string(args + 2).substr(0, 32) : std::string();
        }
        break;
    case STATUS_RSA_OR_IDEA:
        state->idea_refused = true;
        break;
    default:
        break;
    }
}

const char* passphrase_command(engine_ctx* ctx, passphrase_state* state, int code,
                               const char* keyword) {
    if (!ctx || !state) return nullptr;
    // Code 0 calls the handler with no description and returns no answer.
    if (code == 0) {
        if (ctx->passphrase_cb) ctx->passphrase_cb(ctx->passphrase_cb_value, nullptr, state);
        return nullptr;
    }
    // Only a hidden question with the keyword passphrase.enter or passphrase.pin.ask reaches the
    // handler.
    if (code != STATUS_GET_HIDDEN || !ctx->passphrase_cb || !keyword) return nullptr;
    const bool pin = std::strcmp(keyword, "passphrase.pin.ask") == 0;
    if (!pin && std::strcmp(keyword, "passphrase.enter") != 0) return nullptr;

    const char* hint =
        state->userid_hint.empty() ? "[User ID hint missing]" : state->userid_hint.c_str();
    const char* info = state->passphrase_info.empty() ? "[passphrase info missing]"
                                                      : state->passphrase_info.c_str();
    // A retry only when the engine asks again for the same key: with a
    // hidden recipient it asks for one secret key after another.
    const bool again = state->bad_passphrase != 0 && state->passphrase_info == state->last_asked;
    state->bad_passphrase = 0;
    state->last_asked = state->passphrase_info;
    std::string description = again ? "TRY_AGAIN" : "ENTER_PASSPHRASE";
    description += '\n';
    description += hint;
    description += '\n';
    description += info;
    // A PIN request gets the card serial instead of the description.
    const char* what = pin ? state->card_serial.c_str() : description.c_str();
    return ctx->passphrase_cb(ctx->passphrase_cb_value, what, state);
}

void progress_status(engine_ctx* ctx, const char* args) {
    if (!ctx || !ctx->progress_cb || !args) return;
    const char* mark = std::strchr(args, '?');
    if (!mark) return;
    // Everything before the '?', e.g. "foo ? 3 10" gives "foo " with its blank, current 3 and
    // total 10.
    const std::string what(args, static_cast<size_t>(mark - args));
    char* end = nullptr;
    // Files of more than 2 GiB count their bytes beyond an int.
    const long long current = std::strtoll(mark + 1, &end, 10);
    const long long total = std::strtoll(end, nullptr, 10);
    ctx->progress_cb(ctx->progress_cb_value, what.c_str(), 0, current, total);
}
