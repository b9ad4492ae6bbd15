// Changes to an existing key: the engine's interactive key editor
// ("--edit-key") answered on the command pipe from a fixed script per edit
// command.
#pragma once

#include <map>
#include <string>

#include "context.h"
#include "error.h"

// Edit command numbers (the context's command, ctx_set_edit).
enum edit_command : int {
    EDIT_SIGN = 1,
    EDIT_LSIGN = 2,
    EDIT_TRUST = 3,
    EDIT_ADDUID = 4,
    EDIT_DELUID = 5,
    EDIT_DELKEY = 6,
    EDIT_ADDKEY = 7,
    EDIT_PASSWD = 8,
    EDIT_PRIMARY = 9,
    EDIT_EXPIRE = 10,
    EDIT_REVSIG = 11,
    EDIT_REVKEY = 12,
    EDIT_ADDREV = 14,
    EDIT_ADDPHOTO = 15,
    EDIT_ENABLE = 16,
    EDIT_DISABLE = 17,
    EDIT_SETPREF = 18,
    EDIT_NRSIGN = 19,
    EDIT_TSIGN = 20,
    EDIT_DELSIG = 21,
    EDIT_NRLSIGN = 22,
    EDIT_KEYSERVER = 23,
};

// The command word placed after the key on the engine's command line: ""
// for the commands that add no word, nullptr for a number that names no
// edit command.
const char* edit_command_word(int command);

// A text of the parameter record: unset (no answer) or a value. Wiped when
// replaced or released, since several of them are passphrases.
class edit_text {
public:
    edit_text() = default;
    ~edit_text() { clear(); }
    edit_text(const edit_text&) = delete;
    edit_text& operator=(const edit_text&) = delete;
    void clear();
    void set(const char* value);  // nullptr unsets
    bool is_set() const { return set_; }
    // The value, or nullptr when unset.
    const char* get() const { return set_ ? text_.c_str() : nullptr; }

private:
    bool set_ = false;
    std::string text_;
};

// The parameter record of one edit command. The setters copy every text;
// texts holding a line break are refused (an answer is exactly one line).
struct edit_params {
    int type = 0;  // the edit command the values are for
    bool mark = false;

    struct {  // sign, lsign, nrsign, tsign, nrlsign
        int level = 0;  // certification level 0 to 3; 0 asks no level
        edit_text trust_value;  // tsign: "1" marginal, "2" full
        edit_text expire;  // set and not empty: the engine asks for it
        edit_text passphrase;
    } sign;
    struct {
        edit_text value;  // "1" to "5", unset for 0
    } trust;
    struct {
        edit_text name, email, comment;
        bool comment_given = false;
        edit_text passphrase;
    } adduid;
    struct {  // deluid, primary, revsig, delsig
        int uid_index = 0;
        edit_text passphrase;  // primary, revsig
        int sig_index = 0;  // delsig: which signature of the user id, from 1
    } uid;
    struct {  // delkey, expire, revkey
        int key_index = 0;
        int days = 0;  // expire: when not 0 the answer, else the text
        edit_text expire;
        int reason = 0;  // revkey: revocation reason code
        edit_text passphrase;
    } key;
    struct {
        int algo = 0, size = 0, valid = 0;
        edit_text passphrase;
    } addkey;
    struct {
        edit_text current, next;
        bool allow_empty = false;
    } passwd;
    struct {
        edit_text keyid;
        edit_text passphrase;
    } addrevoker;
    struct {
        edit_text file;
        edit_text passphrase;
    } addphoto;
    struct {
        edit_text prefs;
        edit_text passphrase;
    } setpref;
};

engine_error edit_params_new(edit_params** params);
void edit_params_release(edit_params* params);
// A non-zero value sets the mark and returns 0; zero returns 1 when the mark
// is set, else 0.
int edit_params_mark(edit_params* params, int value);

// Setters: each sets the command of the record and its values. Texts given
// as nullptr are unset (their prompt gets no answer). GPGME_Invalid_Value
// for a missing record, a command outside the setter's family, a negative
// index or a text with a line break.

// Only the command: enable, disable, keyserver (no values).
engine_error edit_params_set_command(edit_params* params, int command);
// command: EDIT_SIGN, EDIT_LSIGN, EDIT_NRSIGN, EDIT_TSIGN or EDIT_NRLSIGN;
// level 0 to 3.
engine_error edit_params_set_sign(edit_params* params, int command, int level,
                                  const char* trust_value, const char* expire,
                                  const char* passphrase);
// 0: no value; 2 to 5: that level; any other number: "1".
engine_error edit_params_set_trust(edit_params* params, int value);
// comment nullptr: no comment given (the prompt gets an empty answer).
engine_error edit_params_set_adduid(edit_params* params, const char* name, const char* email,
                                    const char* comment, const char* passphrase);
engine_error edit_params_set_deluid(edit_params* params, int uid_index);
engine_error edit_params_set_primary(edit_params* params, int uid_index, const char* passphrase);
engine_error edit_params_set_revsig(edit_params* params, int uid_index, const char* passphrase);
// sig_index: the signature of the user id to delete, counted from 1 in the
// order the engine asks; 0 deletes none but confirms a self-signature.
engine_error edit_params_set_delsig(edit_params* params, int uid_index, int sig_index);
engine_error edit_params_set_delkey(edit_params* params, int key_index);
// days not 0: the answer; else the expiry text ("0", "2y", "2027-01-01").
engine_error edit_params_set_expire(edit_params* params, int key_index, int days,
                                    const char* expire, const char* passphrase);
engine_error edit_params_set_revkey(edit_params* params, int key_index, int reason,
                                    const char* passphrase);
engine_error edit_params_set_addkey(edit_params* params, int algo, int size, int valid,
                                    const char* passphrase);
// Sets the command to passwd. The engine asks for the current passphrase
// only when the key has one; the new one answers the prompts it announces
// as asking for a new passphrase.
engine_error edit_params_set_passwd(edit_params* params, const char* current,
                                    const char* next, int allow_empty);
engine_error edit_params_set_addrevoker(edit_params* params, const char* keyid,
                                        const char* passphrase);
engine_error edit_params_set_addphoto(edit_params* params, const char* file,
                                      const char* passphrase);
engine_error edit_params_set_setpref(edit_params* params, const char* prefs,
                                     const char* passphrase);

// The result of an edit run (ctx->result while it is the last operation).
// The script state lives here too, so every run starts its scripts afresh.
struct edit_result : op_result {
    int bad_passphrase = 0;
    int already_signed = 0;
    bool key_expired = false;
    // Script state of this run.
    int step = 0;
    int setpref_pos = 0;
    int sig_counter = 0;  // delsig: signatures asked about so far
    int passphrase_need = 0;  // passwd: the last NEED_PASSPHRASE or NEED_PASSPHRASE_SYM code
    std::string answer;  // formatted answer handed to the runner
    // A prompt the script had no answer for: the edit did not complete,
    // even when the engine then quits cleanly.
    bool gave_up = false;
    // How often each value prompt was answered: an engine that keeps asking
    // again refuses the answer, and the script stops rather than loop.
    std::map<std::string, int> answered;
};

// The edit result of the context's last operation, or nullptr.
const edit_result* ctx_edit_result(const engine_ctx* ctx);

// Runs the context's edit command (ctx_set_edit) on the key named by key (a
// fingerprint or key id, one argument word) and waits for it.
engine_error op_edit(engine_ctx* ctx, const char* key);
