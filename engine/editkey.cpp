/*
 * Drives the engine's interactive key editor: edit_params_set_* fill a parameter record with one
 * command and its answers, and op_edit runs the engine with --edit-key and the command's word.
 * Each prompt the engine sends reaches edit_dispatch, which picks the script of the record's type
 * and answers from the record, while edit_status folds status lines (expiry, bad passphrase,
 * passphrase announcements, already signed, key creation, progress) into the run's edit_result.
 * The record must sit in ctx->edit_params with a type equal to ctx->edit_command, or every prompt
 * goes unanswered. Scripts keep their position (step, setpref_pos, sig_counter) in that result,
 * which ctx_op_begin drops, so each run starts them afresh. After the run, op_edit turns the
 * recorded flags, the exit code and gave_up into one error.
 */
#include "editkey.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "app_paths.h"
#include "debug.h"
#include "genkey.h"
#include "opcommon.h"
#include "rungpg.h"
#include "status.h"

namespace {

// The five signing variants share one script (cmd_sign), one setter (edit_params_set_sign) and the
// --ask-cert-* options that op_edit adds.
bool is_sign_command(int command) {
    return command == EDIT_SIGN || command == EDIT_LSIGN || command == EDIT_NRSIGN ||
           command == EDIT_TSIGN || command == EDIT_NRLSIGN;
}

// An expired key or signature reported during the run fails the command.
// The engine deletes, changes passphrases and sets owner trust on expired
// keys, and a trust edit may report other keys' expiry while it checks the
// trust database.
bool expiry_refuses(int command) {
    // Read only by op_edit after the run: a sign run that saw SIGEXPIRED returns
    // GPGME_Invalid_Mode, while a passwd run that saw KEYEXPIRED goes on to the exit-code check.
    return command != EDIT_DELKEY && command != EDIT_DELSIG && command != EDIT_PASSWD && command != EDIT_TRUST;
}

// A null text counts as having no break, so an unset text passes the setters' checks.
bool has_line_break(const char* text) { return text && std::strpbrk(text, "\r\n"); }

// Sets a text of the record; a failed copy leaves it unset.
engine_error set_text(edit_text& slot, const char* value) {
    try {
        slot.set(value);
    } catch (const std::bad_alloc&) {
        slot.clear();
        return GPGME_Out_Of_Core;
    }
    return GPGME_No_Error;
}

// The fold stops at the first text with a break; any_line_break() with no texts would be false.
template <typename... Texts>
bool any_line_break(Texts... texts) {
    return (has_line_break(texts) || ...);
}

// --- the run's state -------------------------------------------------------

// The edit result of this run, made by whichever handler sees the engine
// first. ctx_op_begin dropped the previous run's result, so the script state
// in it starts at 0 for every run.
edit_result* run_state(engine_ctx* ctx) { return result_record<edit_result>(ctx, RESULT_EDIT); }

// Lets the compiler check each format string against its arguments.
const char* format_answer(edit_result* r, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The formatted answer is kept in r->answer, so the returned pointer outlives this call and stays
// valid until the next format_answer on the same record replaces it.
const char* format_answer(edit_result* r, const char* format, ...) {
    char buffer[600];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    // vsnprintf returns the length it would have written: 599 characters fit (n = 599), 600 would
    // be truncated (n = 600) and give nullptr, which edit_dispatch turns into gave_up rather than
    // sending a cut answer.
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) return nullptr;  // too long to send
    try {
        r->answer.assign(buffer, static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return r->answer.c_str();
}

// --- prompt matching ---------------------------------------------------------

bool is_prompt(int code, const char* keyword, int want_code, const char* want) {
    // A want_code of 0 compares the keyword alone, whatever kind of prompt carries it.
    return (want_code == 0 || code == want_code) && std::strcmp(keyword, want) == 0;
}
bool is_line(int code, const char* keyword, const char* want) {
    return is_prompt(code, keyword, STATUS_GET_LINE, want);
}
bool is_bool(int code, const char* keyword, const char* want) {
    return is_prompt(code, keyword, STATUS_GET_BOOL, want);
}
bool is_hidden(int code, const char* keyword, const char* want) {
    return is_prompt(code, keyword, STATUS_GET_HIDDEN, want);
}
bool is_command_prompt(int code, const char* keyword) {
    return is_line(code, keyword, "keyedit.prompt");
}
bool is_passphrase(int code, const char* keyword) {
    return is_hidden(code, keyword, "passphrase.enter");
}

// A step answered: the step advances only when there is an answer.
const char* step_to(edit_result* r, int next, const char* answer) {
    if (answer) r->step = next;
    return answer;
}

// --- the scripts -------------------------------------------------------------

const char* cmd_sign(edit_params* p, edit_result* r, int code, const char* keyword) {
    // The keyword is the prompt's name, never an answer: safe to log.
    DEBUG_LOG(1, "cmd_sign: code=%d args=`%s'\n", code, keyword);
    // The certification level, 0 to 3 as edit_params_set_sign checks, sent as its digit.
    if (!std::strcmp(keyword, "sign_uid.class")) return format_answer(r, "%d", p->sign.level);
    if (!std::strcmp(keyword, "sign_uid.expire")) return "Y";
    if (!std::strcmp(keyword, "siggen.valid")) return p->sign.expire.get();
    if (!std::strcmp(keyword, "trustsig_prompt.trust_value")) return p->sign.trust_value.get();
    // The engine asks for the depth until it gets one: 1 is the depth of a
    // plain trust signature.
    if (!std::strcmp(keyword, "trustsig_prompt.trust_depth")) return "1";
    // An empty answer, not nullptr: nullptr would mark the run as given up.
    if (!std::strcmp(keyword, "trustsig_prompt.trust_regexp")) return "";
    if (is_bool(code, keyword, "sign_uid.local_promote_okay") ||
        is_bool(code, keyword, "sign_uid.okay") || is_bool(code, keyword, "keyedit.sign_all.okay"))
        return "Y";
    if (is_passphrase(code, keyword)) return p->sign.passphrase.get();
    // cmd_sign keeps no step, so every command prompt of a signing run is answered with "save".
    if (is_command_prompt(code, keyword)) return "save";
    return nullptr;
}

// The value text comes from edit_params_set_trust; a value of 0 leaves it unset.
const char* cmd_trust(edit_params* p, int code, const char* keyword) {
    if (is_bool(code, keyword, "edit_ownertrust.set_ultimate.okay")) return "Y";
    if (is_line(code, keyword, "edit_ownertrust.value")) return p->trust.value.get();
    if (is_command_prompt(code, keyword)) return "save";
    return nullptr;
}

const char* cmd_adduid(edit_params* p, int code, const char* keyword) {
    if (is_line(code, keyword, "keygen.name")) return p->adduid.name.get();
    if (is_line(code, keyword, "keygen.email")) return p->adduid.email.get();
    // comment_given tells a null comment (answered with an empty line) from a given one.
    if (is_line(code, keyword, "keygen.comment"))
        return p->adduid.comment_given ? p->adduid.comment.get() : "";
    if (is_command_prompt(code, keyword)) return "save";
    if (is_passphrase(code, keyword)) return p->adduid.passphrase.get();
    return nullptr;
}

// The numbers are formatted afresh at each prompt, so each answer overwrites r->answer.
const char* cmd_addkey(edit_params* p, edit_result* r, int code, const char* keyword) {
    if (is_passphrase(code, keyword)) return p->addkey.passphrase.get();
    if (is_line(code, keyword, "keygen.algo")) return format_answer(r, "%d", p->addkey.algo);
    if (is_line(code, keyword, "keygen.size")) return format_answer(r, "%d", p->addkey.size);
    if (is_line(code, keyword, "keygen.valid")) return format_answer(r, "%d", p->addkey.valid);
    if (is_command_prompt(code, keyword)) return "save";
    return nullptr;
}

// The engine announces each passphrase prompt: NEED_PASSPHRASE before the
// current one (never for an unprotected key), NEED_PASSPHRASE_SYM before
// the new one.
const char* cmd_passwd(edit_params* p, edit_result* r, int code, const char* keyword) {
    // passphrase_need holds the last NEED_PASSPHRASE* status seen by edit_status: after
    // NEED_PASSPHRASE the prompt gets the current passphrase, after NEED_PASSPHRASE_SYM the new
    // one.
    if (is_passphrase(code, keyword)) {
        if (r->passphrase_need == STATUS_NEED_PASSPHRASE) return p->passwd.current.get();
        if (r->passphrase_need == STATUS_NEED_PASSPHRASE_SYM) return p->passwd.next.get();
        return nullptr;  // a prompt nobody announced: no guess
    }
    // allow_empty was reduced to a bool by edit_params_set_passwd.
    if (is_bool(code, keyword, "change_passwd.empty.okay"))
        return p->passwd.allow_empty ? "Y" : "N";
    if (is_command_prompt(code, keyword)) return "save";
    return nullptr;
}

// The engine confirms new preferences itself and updates the self-signature
// at once; its "updpref" would put back the default preferences.
const char* cmd_setpref(edit_params* p, edit_result* r, int code, const char* keyword) {
    // setpref_pos alternates: the first command prompt gets "setpref <prefs>" (prefs "AES256
    // SHA512" gives "setpref AES256 SHA512") and moves to 1, the next gets "save" and goes back to
    // 0.
    if (is_command_prompt(code, keyword)) {
        if (r->setpref_pos == 0) {
            const char* prefs = p->setpref.prefs.get();
            // Unset prefs, or a line longer than format_answer's buffer, give nullptr; setpref_pos
            // stays 0 and edit_dispatch marks the run as given up.
            const char* answer = prefs ? format_answer(r, "setpref %s", prefs) : nullptr;
            if (answer) r->setpref_pos = 1;
            return answer;
        }
        r->setpref_pos = 0;
        return "save";
    }
    if (is_bool(code, keyword, "keyedit.setpref.okay")) return "Y";
    if (is_passphrase(code, keyword)) return p->setpref.passphrase.get();
    return nullptr;
}

const char* cmd_addphoto(edit_params* p, edit_result* r, int code, const char* keyword) {
    if (is_line(code, keyword, "photoid.jpeg.add")) return p->addphoto.file.get();
    if (is_bool(code, keyword, "photoid.jpeg.size")) return "Y";
    if (is_passphrase(code, keyword)) return p->addphoto.passphrase.get();
    if (is_command_prompt(code, keyword)) {
        // Puts step back to 0 as the step scripts do after their last answer.
        r->step = 0;
        return "save";
    }
    return nullptr;
}

// Every prompt, whatever its code or keyword, gets "save": the work is done by the command word
// op_edit puts on the command line.
const char* cmd_enable_disable(edit_result* r) {
    r->step = 0;
    return "save";
}

// One step of a step script: the prompt it answers, and the answer: text,
// or number written with format.
struct script_step {
    int code;
    const char* keyword;
    const char* text;
    const char* format = nullptr;
    int number = 0;
};

// Short names that keep the step tables below on one line per step.
constexpr int k_line = STATUS_GET_LINE;
constexpr int k_bool = STATUS_GET_BOOL;
constexpr int k_hidden = STATUS_GET_HIDDEN;
constexpr const char* k_command_prompt = "keyedit.prompt";
constexpr const char* k_passphrase_prompt = "passphrase.enter";

// Answers the prompt of the run's current step; the step advances only when
// there is an answer, and the last one starts the script afresh.
const char* follow_steps(edit_result* r, int code, const char* keyword, std::initializer_list<script_step> steps) {
    // A step outside the table, which a script could set by hand, answers nothing.
    if (r->step < 0 || static_cast<size_t>(r->step) >= steps.size()) return nullptr;
    const script_step& s = steps.begin()[r->step];
    // A prompt other than the current step's expected one is not answered; edit_dispatch then sets
    // gave_up for the run.
    if (!is_prompt(code, keyword, s.code, s.keyword)) return nullptr;
    const char* answer = s.format ? format_answer(r, s.format, s.number) : s.text;
    // After the last step the script wraps: in a four-step table, answering step 3 sets step to 0,
    // since 3 + 1 equals the size.
    if (answer) r->step = static_cast<size_t>(r->step) + 1 == steps.size() ? 0 : r->step + 1;
    return answer;
}

// Select (select_format with the index), command, confirm, save: deluid
// and delkey.
const char* cmd_select_delete(edit_result* r, int code, const char* keyword, const char* select_format, int index,
                              const char* command, const char* confirm) {
    // For deluid with index 2 the answers are "uid 2", "deluid", "Y" to keyedit.remove.uid.okay,
    // then "save".
    return follow_steps(r, code, keyword,
                        {{k_line, k_command_prompt, nullptr, select_format, index},
                         {k_line, k_command_prompt, command},
                         {k_bool, confirm, "Y"},
                         {k_line, k_command_prompt, "save"}});
}

// An unset passphrase makes the third step answer nullptr, so the step does not advance and the
// run is marked as given up.
const char* cmd_primary(edit_params* p, edit_result* r, int code, const char* keyword) {
    return follow_steps(r, code, keyword,
                        {{k_line, k_command_prompt, nullptr, "uid %d", p->uid.uid_index},
                         {k_line, k_command_prompt, "primary"},
                         {k_hidden, k_passphrase_prompt, p->uid.passphrase.get()},
                         {k_line, k_command_prompt, "save"}});
}

// With days set, keygen.valid gets the number (30 gives "30"); with days 0 it gets the expire text
// as stored.
const char* cmd_expire(edit_params* p, edit_result* r, int code, const char* keyword) {
    return follow_steps(r, code, keyword,
                        {{k_line, k_command_prompt, nullptr, "key %d", p->key.key_index},
                         {k_line, k_command_prompt, "expire"},
                         p->key.days ? script_step{k_line, "keygen.valid", nullptr, "%d", p->key.days}
                                     : script_step{k_line, "keygen.valid", p->key.expire.get()},
                         {k_hidden, k_passphrase_prompt, p->key.passphrase.get()},
                         {k_line, k_command_prompt, "save"}});
}

// Selects the user id by index, then confirms each revocation question with "Y" and a reason code
// of "0" before saving.
const char* cmd_revsig(edit_params* p, edit_result* r, int code, const char* keyword) {
    return follow_steps(r, code, keyword,
                        {{k_line, k_command_prompt, nullptr, "uid %d", p->uid.uid_index},
                         {k_line, k_command_prompt, "revsig"},
                         {k_bool, "ask_revoke_sig.one", "Y"},
                         {k_bool, "ask_revoke_sig.okay", "Y"},
                         {k_line, "ask_revocation_reason.code", "0"},
                         {k_line, "ask_revocation_reason.text", "\n"},
                         {k_bool, "ask_revocation_reason.okay", "Y"},
                         {k_hidden, k_passphrase_prompt, p->uid.passphrase.get()},
                         {k_line, k_command_prompt, "save"}});
}

// The reason code is the record's reason, which edit_params_set_revkey keeps non-negative.
const char* cmd_revkey(edit_params* p, edit_result* r, int code, const char* keyword) {
    return follow_steps(r, code, keyword,
                        {{k_line, k_command_prompt, nullptr, "key %d", p->key.key_index},
                         {k_line, k_command_prompt, "revkey"},
                         {k_bool, "keyedit.revoke.subkey.okay", "Y"},
                         {k_line, "ask_revocation_reason.code", nullptr, "%d", p->key.reason},
                         {k_line, "ask_revocation_reason.text", ""},
                         {k_bool, "ask_revocation_reason.okay", "Y"},
                         {k_hidden, k_passphrase_prompt, p->key.passphrase.get()},
                         {k_line, k_command_prompt, "save"}});
}

// already_signed is counted by edit_status from ALREADY_SIGNED; the empty answer skips to step 3,
// the save step. op_edit still returns GPGME_Conflict for such a run, since already_signed is
// nonzero.
const char* cmd_addrevoker(edit_params* p, edit_result* r, int code, const char* keyword) {
    // A revoker the key already has: nothing to add, straight to saving.
    if (r->step == 0 && is_line(code, keyword, "keyedit.add_revoker") && r->already_signed) {
        r->step = 3;
        return "";
    }
    return follow_steps(r, code, keyword,
                        {{k_line, "keyedit.add_revoker", p->addrevoker.keyid.get()},
                         {k_bool, "keyedit.add_revoker.okay", "Y"},
                         {k_hidden, k_passphrase_prompt, p->addrevoker.passphrase.get()},
                         {k_line, k_command_prompt, "save"}});
}

// Written as a switch rather than a step table because step 2 answers any number of signature
// questions before the save prompt ends it.
const char* cmd_delsig(edit_params* p, edit_result* r, int code, const char* keyword) {
    switch (r->step) {
    case 0:
        if (is_command_prompt(code, keyword))
            return step_to(r, 1, format_answer(r, "uid %d", p->uid.uid_index));
        break;
    case 1:
        if (is_command_prompt(code, keyword)) return step_to(r, 2, "delsig");
        break;
    case 2:
        if (is_bool(code, keyword, "keyedit.delsig.unknown") ||
            is_bool(code, keyword, "keyedit.delsig.valid")) {
            // The counter lives in the run's state: a second run never
            // continues the count of an earlier, interrupted one.
            r->sig_counter++;
            // sig_counter counts from 1, so sig_index 2 answers "N" to the first signature asked
            // about, "Y" to the second and "N" to any later one; sig_index 0 matches none of them.
            return r->sig_counter == p->uid.sig_index ? "Y" : "N";
        }
        // The self-signature is deleted only when sig_index is 0.
        if (is_bool(code, keyword, "keyedit.delsig.selfsig")) return p->uid.sig_index == 0 ? "Y" : "N";
        if (is_command_prompt(code, keyword)) return step_to(r, 0, "save");
        break;
    default: break;
    }
    return nullptr;
}

// The script of the record's command.
const char* script_answer(edit_params* p, edit_result* r, int code, const char* keyword) {
    // The record's type selects the script; edit_dispatch has already checked that it equals the
    // context's edit_command.
    switch (p->type) {
    case EDIT_SIGN:
    case EDIT_LSIGN:
    case EDIT_NRSIGN:
    case EDIT_TSIGN:
    case EDIT_NRLSIGN: return cmd_sign(p, r, code, keyword);
    case EDIT_TRUST: return cmd_trust(p, code, keyword);
    case EDIT_ADDUID: return cmd_adduid(p, code, keyword);
    case EDIT_DELUID:
        return cmd_select_delete(r, code, keyword, "uid %d", p->uid.uid_index, "deluid",
                                 "keyedit.remove.uid.okay");
    case EDIT_DELKEY:
        return cmd_select_delete(r, code, keyword, "key %d", p->key.key_index, "delkey",
                                 "keyedit.remove.subkey.okay");
    case EDIT_ADDKEY: return cmd_addkey(p, r, code, keyword);
    case EDIT_PASSWD: return cmd_passwd(p, r, code, keyword);
    case EDIT_PRIMARY: return cmd_primary(p, r, code, keyword);
    case EDIT_EXPIRE: return cmd_expire(p, r, code, keyword);
    case EDIT_REVSIG: return cmd_revsig(p, r, code, keyword);
    case EDIT_REVKEY: return cmd_revkey(p, r, code, keyword);
    case EDIT_ADDREV: return cmd_addrevoker(p, r, code, keyword);
    case EDIT_ADDPHOTO: return cmd_addphoto(p, r, code, keyword);
    case EDIT_ENABLE:
    case EDIT_DISABLE: return cmd_enable_disable(r);
    case EDIT_SETPREF: return cmd_setpref(p, r, code, keyword);
    case EDIT_DELSIG: return cmd_delsig(p, r, code, keyword);
    default: return nullptr;  // keyserver has no script
    }
}

// Never more than this many answers to the same value prompt in one run:
// the engine asks at most three times for a passphrase, and no script
// answers one prompt more than four times.
constexpr int k_max_answers = 5;

// The command handler of every edit run.
const char* edit_dispatch(void* value, int code, const char* keyword) {
    // code 0 or a missing keyword returns without touching the run's state or gave_up.
    auto* ctx = static_cast<engine_ctx*>(value);
    if (code == 0 || !ctx || !keyword) return nullptr;  // the answer was taken
    edit_result* r = run_state(ctx);
    // Without a result record nothing is answered and gave_up cannot be set.
    if (!r) return nullptr;
    auto* p = static_cast<edit_params*>(ctx->edit_params);
    const char* answer = nullptr;
    if (!p) {
        DEBUG_LOG(1, "editkey cmd handler has no parameters (command %d)", ctx->edit_command);
    } else if (p->type != ctx->edit_command) {
        DEBUG_LOG(1, "editkey cmd handler has a wrong type (%d != %d)", p->type, ctx->edit_command);
    } else {
        answer = script_answer(p, r, code, keyword);
    }
    // Questions (GET_BOOL) may come many times, one per signature.
    if (answer && code != STATUS_GET_BOOL && ++r->answered[keyword] > k_max_answers) {
        DEBUG_LOG(1, "editkey: the engine keeps asking %s: giving up", keyword);
        answer = nullptr;
    }
    // Any unanswered prompt, known or not, marks the run; op_edit reports it as
    // GPGME_General_Error when nothing more specific applies.
    if (!answer) r->gave_up = true;
    return answer;
}

// Status lines of an edit run.
void edit_status(void* value, int code, char* args) {
    // Shares the result record with edit_dispatch through run_state, so whichever handler runs
    // first creates it.
    auto* ctx = static_cast<engine_ctx*>(value);
    edit_result* r = run_state(ctx);
    if (!r) return;
    switch (code) {
    case STATUS_KEYEXPIRED:
    // Both expiry kinds set one flag; op_edit weighs it with expiry_refuses.
    case STATUS_SIGEXPIRED: r->key_expired = true; break;
    // A counter, but op_edit only tests it for nonzero.
    case STATUS_BAD_PASSPHRASE: r->bad_passphrase++; break;
    case STATUS_NEED_PASSPHRASE:
    // Only the latest announcement is kept, which cmd_passwd reads at the next passphrase prompt.
    case STATUS_NEED_PASSPHRASE_SYM: r->passphrase_need = code; break;
    case STATUS_ALREADY_SIGNED: r->already_signed++; break;
    // Key creation and progress lines are handed to the genkey helpers, as addkey creates a
    // subkey.
    case STATUS_KEY_CREATED: genkey_keep_fingerprint(ctx, args); break;
    case STATUS_PROGRESS: genkey_progress_status(ctx, args); break;
    default: break;
    }
}

}  // namespace

// --- the parameter record ----------------------------------------------------

void edit_text::clear() {
    // Zeroes the bytes before clear(), so the old text does not linger in the buffer.
    if (!text_.empty()) explicit_bzero(text_.data(), text_.size());
    text_.clear();
    set_ = false;
}

void edit_text::set(const char* value) {
    clear();  // wipes the old value before its buffer can be given back
    if (!value) return;
    // If this copy throws, set_ is still false from clear(), so the slot reads as unset; set_text
    // catches the exception.
    text_ = value;
    set_ = true;
}

// nullptr marks a command unknown, which edit_params_set_command and op_edit refuse; "" marks a
// command driven by its script alone, with no word on the command line.
const char* edit_command_word(int command) {
    switch (command) {
    case EDIT_SIGN: return "sign";
    case EDIT_LSIGN: return "lsign";
    case EDIT_TRUST: return "trust";
    case EDIT_ADDUID: return "adduid";
    case EDIT_DELUID: return "deluid";
    case EDIT_DELKEY: return "delkey";
    case EDIT_ADDKEY: return "addkey";
    case EDIT_PASSWD: return "passwd";
    case EDIT_ADDREV: return "addrevoker";
    case EDIT_ADDPHOTO: return "addphoto";
    case EDIT_ENABLE: return "enable";
    case EDIT_DISABLE: return "disable";
    case EDIT_NRSIGN: return "nrsign";
    case EDIT_TSIGN: return "tsign";
    case EDIT_NRLSIGN: return "nrlsign";
    case EDIT_KEYSERVER: return "keyserver";
    case EDIT_PRIMARY:
    case EDIT_EXPIRE:
    case EDIT_REVSIG:
    case EDIT_REVKEY:
    case EDIT_SETPREF:
    case EDIT_DELSIG: return "";
    default: return nullptr;
    }
}

// nothrow new turns an allocation failure into GPGME_Out_Of_Core instead of an exception.
engine_error edit_params_new(edit_params** params) {
    if (!params) return GPGME_Invalid_Value;
    *params = new (std::nothrow) edit_params;
    return *params ? GPGME_No_Error : GPGME_Out_Of_Core;
}

void edit_params_release(edit_params* params) { delete params; }  // edit_text wipes itself

// A nonzero value sets the mark and returns 0; a zero value only reports it (1 or 0). No call here
// clears it.
int edit_params_mark(edit_params* params, int value) {
    if (!params) return 0;
    if (value) {
        params->mark = true;
        return 0;
    }
    return params->mark ? 1 : 0;
}

// Only the type changes; any values set earlier stay in the record.
engine_error edit_params_set_command(edit_params* params, int command) {
    if (!params || !edit_command_word(command)) return GPGME_Invalid_Value;
    params->type = command;
    return GPGME_No_Error;
}

engine_error edit_params_set_sign(edit_params* params, int command, int level,
                                  const char* trust_value, const char* expire,
                                  const char* passphrase) {
    // The checks run before anything is stored, so a rejected call leaves the record as it was.
    if (!params || !is_sign_command(command) || level < 0 || level > 3 ||
        any_line_break(trust_value, expire, passphrase))
        return GPGME_Invalid_Value;
    params->type = command;
    params->sign.level = level;
    // The texts are set in order and the first failed copy stops the rest; type and level are
    // already changed by then.
    engine_error err = set_text(params->sign.trust_value, trust_value);
    if (!err) err = set_text(params->sign.expire, expire);
    if (!err) err = set_text(params->sign.passphrase, passphrase);
    return err;
}

engine_error edit_params_set_trust(edit_params* params, int value) {
    if (!params) return GPGME_Invalid_Value;
    params->type = EDIT_TRUST;
    static const char* const levels[] = {"2", "3", "4", "5"};
    // 0 unsets the value; 2 to 5 map to their digits (4 gives "4"); anything else, 1, negative or
    // above 5, gives "1".
    const char* text = value == 0 ? nullptr : (value >= 2 && value <= 5) ? levels[value - 2] : "1";
    return set_text(params->trust.value, text);
}

engine_error edit_params_set_adduid(edit_params* params, const char* name, const char* email,
                                    const char* comment, const char* passphrase) {
    if (!params || any_line_break(name, email, comment, passphrase)) return GPGME_Invalid_Value;
    params->type = EDIT_ADDUID;
    // Recorded separately because a null comment leaves the text unset, while cmd_adduid must
    // still answer the comment prompt.
    params->adduid.comment_given = comment != nullptr;
    engine_error err = set_text(params->adduid.name, name);
    if (!err) err = set_text(params->adduid.email, email);
    if (!err) err = set_text(params->adduid.comment, comment);
    if (!err) err = set_text(params->adduid.passphrase, passphrase);
    return err;
}

namespace {

// Shared by the four user-id setters; deluid and delsig pass no passphrase, and only delsig passes
// a sig_index other than 0.
engine_error set_uid_values(edit_params* params, int command, int uid_index,
                            const char* passphrase, int sig_index) {
    if (!params || uid_index < 0 || sig_index < 0 || has_line_break(passphrase))
        return GPGME_Invalid_Value;
    params->type = command;
    params->uid.uid_index = uid_index;
    params->uid.sig_index = sig_index;
    return set_text(params->uid.passphrase, passphrase);
}

// Shared by the three subkey setters; only expire uses days and expire, only revkey uses reason.
engine_error set_key_values(edit_params* params, int command, int key_index, int days,
                            const char* expire, int reason, const char* passphrase) {
    if (!params || key_index < 0 || days < 0 || any_line_break(expire, passphrase))
        return GPGME_Invalid_Value;
    params->type = command;
    params->key.key_index = key_index;
    params->key.days = days;
    params->key.reason = reason;
    engine_error err = set_text(params->key.expire, expire);
    if (!err) err = set_text(params->key.passphrase, passphrase);
    return err;
}

}  // namespace

engine_error edit_params_set_deluid(edit_params* params, int uid_index) {
    return set_uid_values(params, EDIT_DELUID, uid_index, nullptr, 0);
}

engine_error edit_params_set_primary(edit_params* params, int uid_index, const char* passphrase) {
    return set_uid_values(params, EDIT_PRIMARY, uid_index, passphrase, 0);
}

engine_error edit_params_set_revsig(edit_params* params, int uid_index, const char* passphrase) {
    return set_uid_values(params, EDIT_REVSIG, uid_index, passphrase, 0);
}

engine_error edit_params_set_delsig(edit_params* params, int uid_index, int sig_index) {
    return set_uid_values(params, EDIT_DELSIG, uid_index, nullptr, sig_index);
}

engine_error edit_params_set_delkey(edit_params* params, int key_index) {
    return set_key_values(params, EDIT_DELKEY, key_index, 0, nullptr, 0, nullptr);
}

engine_error edit_params_set_expire(edit_params* params, int key_index, int days,
                                    const char* expire, const char* passphrase) {
    return set_key_values(params, EDIT_EXPIRE, key_index, days, expire, 0, passphrase);
}

engine_error edit_params_set_revkey(edit_params* params, int key_index, int reason,
                                    const char* passphrase) {
    // Checked here because set_key_values accepts any reason.
    if (reason < 0) return GPGME_Invalid_Value;
    return set_key_values(params, EDIT_REVKEY, key_index, 0, nullptr, reason, passphrase);
}

engine_error edit_params_set_addkey(edit_params* params, int algo, int size, int valid,
                                    const char* passphrase) {
    // algo, size and valid are stored unchecked and sent as numbers by cmd_addkey.
    if (!params || has_line_break(passphrase)) return GPGME_Invalid_Value;
    params->type = EDIT_ADDKEY;
    params->addkey.algo = algo;
    params->addkey.size = size;
    params->addkey.valid = valid;
    return set_text(params->addkey.passphrase, passphrase);
}

engine_error edit_params_set_passwd(edit_params* params, const char* current, const char* next,
                                    int allow_empty) {
    if (!params || any_line_break(current, next)) return GPGME_Invalid_Value;
    params->type = EDIT_PASSWD;
    params->passwd.allow_empty = allow_empty != 0;
    engine_error err = set_text(params->passwd.current, current);
    if (!err) err = set_text(params->passwd.next, next);
    return err;
}

engine_error edit_params_set_addrevoker(edit_params* params, const char* keyid,
                                        const char* passphrase) {
    if (!params || any_line_break(keyid, passphrase)) return GPGME_Invalid_Value;
    params->type = EDIT_ADDREV;
    engine_error err = set_text(params->addrevoker.keyid, keyid);
    if (!err) err = set_text(params->addrevoker.passphrase, passphrase);
    return err;
}

engine_error edit_params_set_addphoto(edit_params* params, const char* file,
                                      const char* passphrase) {
    if (!params || any_line_break(file, passphrase)) return GPGME_Invalid_Value;
    params->type = EDIT_ADDPHOTO;
    engine_error err = set_text(params->addphoto.file, file);
    if (!err) err = set_text(params->addphoto.passphrase, passphrase);
    return err;
}

engine_error edit_params_set_setpref(edit_params* params, const char* prefs,
                                     const char* passphrase) {
    if (!params || any_line_break(prefs, passphrase)) return GPGME_Invalid_Value;
    params->type = EDIT_SETPREF;
    engine_error err = set_text(params->setpref.prefs, prefs);
    if (!err) err = set_text(params->setpref.passphrase, passphrase);
    return err;
}

// --- the operation -----------------------------------------------------------

const edit_result* ctx_edit_result(const engine_ctx* ctx) {
    // Null unless the context's current result is an edit record.
    if (!ctx || !ctx->result || ctx->result->type != RESULT_EDIT) return nullptr;
    return static_cast<const edit_result*>(ctx->result);
}

engine_error op_edit(engine_ctx* ctx, const char* key) {
    if (!ctx) return GPGME_Invalid_Value;
    // The command comes from the context, not the record; edit_dispatch answers only when the
    // record's type matches it.
    const int command = ctx->edit_command;
    const char* word = edit_command_word(command);
    // The key is one argument word; one that starts with '-' would be read
    // as an option by the engine.
    if (!word || !key || !*key || *key == '-') return GPGME_Invalid_Value;

    engine_process* runner = nullptr;
    engine_error err = ctx_op_begin(ctx, &runner);  // drops the previous result
    if (err) return err;
    runner_set_status_handler(runner, edit_status, ctx);
    // Set first, so "--command-fd" and its descriptor lead the arguments.
    err = runner_set_command_handler(runner, edit_dispatch, ctx);
    if (err) return ctx_op_fail(ctx, err);
    runner_add_arg(runner, "--homedir");
    runner_add_arg(runner, engine_home_dir().c_str());
    // -u names the signing key for this run when the context has one.
    if (!ctx->local_user.empty()) {
        runner_add_arg(runner, "-u");
        runner_add_arg(runner, ctx->local_user.c_str());
    }
    const auto* p = static_cast<const edit_params*>(ctx->edit_params);
    // The certification options depend on the record only when it belongs to this signing command.
    if (is_sign_command(command) && p && p->type == command) {
        const char* expire = p->sign.expire.get();
        // An empty expire text adds no option, so the engine is not asked to prompt for it.
        if (expire && *expire) runner_add_arg(runner, "--ask-cert-expire");
        if (p->sign.level != 0) runner_add_arg(runner, "--ask-cert-level");
    }
    runner_add_arg(runner, "--edit-key");
    runner_add_arg(runner, key);
    runner_add_arg(runner, word);  // an empty word adds none
    err = ctx_op_spawn(ctx);
    if (err) return err;

    // The order sets precedence: cancellation, then bad passphrase, already signed and refused
    // expiry, then the exit code, the transport error and last gave_up.
    const engine_error transport = ctx_op_wait(ctx);
    if (transport == GPGME_Canceled) return transport;
    if (const edit_result* r = ctx_edit_result(ctx)) {
        if (r->bad_passphrase) return GPGME_Bad_Passphrase;
        if (r->already_signed) return GPGME_Conflict;
        if (r->key_expired && expiry_refuses(command)) return GPGME_Invalid_Mode;
    }
    if (ctx->exit_code != 0) return GPGME_Internal_GPG_Problem;
    if (transport) return transport;
    const edit_result* r = ctx_edit_result(ctx);
    // A run that exited 0 but left a prompt unanswered still fails with GPGME_General_Error.
    return r && r->gave_up ? GPGME_General_Error : GPGME_No_Error;
}
