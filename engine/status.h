// Status keywords of the engine and the rules shared by every operation that
// reads them: the passphrase dialogue and progress lines.
#pragma once

#include <string>

enum status_code : int {
    STATUS_EOF = 0,
    STATUS_ENTER = 1,
    STATUS_LEAVE = 2,
    STATUS_ABORT = 3,
    STATUS_GOODSIG = 4,
    STATUS_BADSIG = 5,
    STATUS_ERRSIG = 6,
    STATUS_BADARMOR = 7,
    STATUS_RSA_OR_IDEA = 8,
    STATUS_KEYEXPIRED = 9,
    STATUS_KEYREVOKED = 10,
    STATUS_TRUST_UNDEFINED = 11,
    STATUS_TRUST_NEVER = 12,
    STATUS_TRUST_MARGINAL = 13,
    STATUS_TRUST_FULLY = 14,
    STATUS_TRUST_ULTIMATE = 15,
    STATUS_NEED_PASSPHRASE = 20,
    STATUS_VALIDSIG = 21,
    STATUS_SIG_ID = 22,
    STATUS_ENC_TO = 23,
    STATUS_NODATA = 24,
    STATUS_BAD_PASSPHRASE = 25,
    STATUS_NO_PUBKEY = 26,
    STATUS_NO_SECKEY = 27,
    STATUS_NEED_PASSPHRASE_PIN = 28,
    STATUS_NEED_PASSPHRASE_SYM = 29,
    STATUS_DECRYPTION_FAILED = 30,
    STATUS_DECRYPTION_OKAY = 31,
    STATUS_MISSING_PASSPHRASE = 32,
    STATUS_GOOD_PASSPHRASE = 33,
    STATUS_GOODMDC = 34,
    STATUS_BADMDC = 35,
    STATUS_ERRMDC = 36,
    STATUS_IMPORTED = 37,
    STATUS_IMPORT_RES = 38,
    STATUS_IMPORT_CHECK = 39,
    STATUS_FILE_START = 40,
    STATUS_FILE_DONE = 41,
    STATUS_FILE_ERROR = 42,
    STATUS_BEGIN_DECRYPTION = 43,
    STATUS_END_DECRYPTION = 44,
    STATUS_BEGIN_ENCRYPTION = 45,
    STATUS_END_ENCRYPTION = 46,
    STATUS_DELETE_PROBLEM = 47,
    STATUS_GET_BOOL = 48,
    STATUS_GET_LINE = 49,
    STATUS_GET_HIDDEN = 50,
    STATUS_GOT_IT = 51,
    STATUS_PROGRESS = 52,
    STATUS_SIG_CREATED = 53,
    STATUS_SESSION_KEY = 54,
    STATUS_NOTATION_NAME = 55,
    STATUS_NOTATION_DATA = 56,
    STATUS_POLICY_URL = 57,
    STATUS_BEGIN_STREAM = 58,
    STATUS_END_STREAM = 59,
    STATUS_KEY_CREATED = 60,
    STATUS_USERID_HINT = 61,
    STATUS_UNEXPECTED = 62,
    STATUS_INV_RECP = 63,
    STATUS_NO_RECP = 64,
    STATUS_ALREADY_SIGNED = 65,
    STATUS_SIGEXPIRED = 66,
    STATUS_EXPSIG = 67,
    STATUS_EXPKEYSIG = 68,
    STATUS_TRUNCATED = 69,
    STATUS_REVKEYSIG = 70,
    STATUS_ERROR = 71,
    STATUS_CARDCTRL = 72,
    STATUS_SIG_SUBPACKET = 73,
    STATUS_SC_OP_SUCCESS = 74,
    STATUS_SC_OP_FAILURE = 75,
    STATUS_PLAINTEXT = 76,
    STATUS_PLAINTEXT_LENGTH = 77,
    // Sent by this engine version: tells whether the message carries an
    // integrity check, so its absence can be noticed.
    STATUS_DECRYPTION_INFO = 78,
    // One per key an import read: imported, unchanged, or refused.
    STATUS_IMPORT_OK = 79,
    STATUS_IMPORT_PROBLEM = 80,
};

struct status_table_entry {
    const char* keyword;
    int code;
};

// The keyword table in byte order (searched by bisection).
const status_table_entry* status_table(size_t* count);

// The code of a keyword, or -1 when the keyword is not recognised.
int status_lookup(const char* keyword);

struct engine_ctx;

// What an operation that may ask for a secret remembers about the engine's
// passphrase questions.
struct passphrase_state {
    std::string userid_hint;
    std::string passphrase_info;
    int bad_passphrase = 0;
    bool missing_passphrase = false;
    std::string card_serial;
    bool idea_refused = false;
    std::string last_asked;  // the passphrase info of the last request
};

// Keeps the passphrase state current from one status line; operations call
// it from their status handlers.
void passphrase_status(passphrase_state* state, int code, const char* args);

// The shared command handler for passphrase prompts: asks the context's
// passphrase handler. Returns the answer or nullptr for none.
const char* passphrase_command(engine_ctx* ctx, passphrase_state* state, int code,
                               const char* keyword);

// Calls the context's progress handler for a PROGRESS line of the form
// "what ? current total".
void progress_status(engine_ctx* ctx, const char* args);
