// The key editor: command lines, the answer scripts (scripted fake engine)
// and the main paths against the real engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "app_paths.h"
#include "debug.h"
#include "editkey.h"
#include "engine_run.h"
#include "io.h"
#include "status.h"
#include "test_support.h"

using testsupport::Engine;
using testsupport::EngineRun;
using testsupport::FakeEngine;
using testsupport::TestAppDir;
using Words = std::vector<std::string>;

namespace {

// One context with one parameter record.
struct Edit {
    // Each Edit creates its own context and parameter record, and the destructor releases both, so
    // every test case starts from a context with no earlier result and a record whose type is
    // still 0.
    Edit() {
        ctx_new(&ctx);
        edit_params_new(&params);
    }
    ~Edit() {
        ctx_release(ctx);
        edit_params_release(params);
    }
    // Copying is forbidden because two copies would release the same context and record twice when
    // both destructors ran.
    Edit(const Edit&) = delete;
    Edit& operator=(const Edit&) = delete;
    // The record and the command are bound to the context right before op_edit, so a test can hand
    // a record built for one command to another command. The same Edit can also run several times
    // in a row, as the interrupted-run test does.
    engine_error run(int command, const char* key) {
        ctx_set_edit(ctx, params, command);
        return op_edit(ctx, key);
    }
    // The result belongs to the context and is only meaningful after run; a later run on the same
    // context replaces it.
    const edit_result* result() const { return ctx_edit_result(ctx); }
    engine_ctx* ctx = nullptr;
    edit_params* params = nullptr;
};

// A fake engine script: each prompt is sent and one answer line read.
std::string prompts(std::initializer_list<std::pair<const char*, const char*>> list,
                    const char* tail = "exit 0\n") {
    // Each pair becomes one prompt line of the fake engine followed by an "answer" step that reads
    // one line from the command pipe. For example, {kLine, "keyedit.prompt"} with the default tail
    // gives "status GET_LINE keyedit.prompt\nanswer\nexit 0\n".
    std::string s;
    for (const auto& p : list) s += std::string("status ") + p.first + " " + p.second + "\nanswer\n";
    return s + tail;
}

// These are the three prompt kinds the scripts use: a free text line, a yes/no question and a
// hidden entry such as a passphrase. The editor matches on kind and keyword together.
constexpr const char* kLine = "GET_LINE";
constexpr const char* kBool = "GET_BOOL";
constexpr const char* kHidden = "GET_HIDDEN";

// The words after "--no-tty": what the edit operation itself added.
Words own_words(const Words& argv) {
    // The scan returns the words after the first "--no-tty", or an empty list when that word is
    // absent. For example, {"x", "--no-tty", "--command-fd", "5"} gives {"--command-fd", "5"}. The
    // cast to long only converts the index for the iterator arithmetic.
    for (size_t i = 0; i < argv.size(); ++i)
        if (argv[i] == "--no-tty") return Words(argv.begin() + static_cast<long>(i) + 1, argv.end());
    return {};
}

// The fake engine runs with a select timeout of 20 instead of 1000, and TearDown puts 1000 back so
// later tests are not affected.
class EditFakeTest : public ::testing::Test {
protected:
    void SetUp() override { io_set_select_timeout(20); }
    void TearDown() override { io_set_select_timeout(1000); }
    TestAppDir app{Engine::Fake};
};

// Collects the debug log of the bridge in a file while it lives.
class DebugLog {
public:
    // The variable must be set before debug_reset so that the bridge reopens its debug output with
    // level 1 and the file in the temporary directory.
    DebugLog() {
        setenv("GPGME_DEBUG", ("1:" + dir_.file("log")).c_str(), 1);
        debug_reset();
    }
    // The variable is removed before the reset, so the debug output the next test sees is no
    // longer directed into this file.
    ~DebugLog() {
        unsetenv("GPGME_DEBUG");
        debug_reset();
    }
    // The variable is unset after the reset, so nothing reopens the file before it is read. The
    // destructor's second unset and reset then find nothing left to do.
    std::string text() {
        debug_reset();  // closes the file so everything is on disk
        unsetenv("GPGME_DEBUG");
        return testsupport::read_file(dir_.file("log"));
    }

private:
    // The directory holds the log file and lives exactly as long as the DebugLog.
    testsupport::TempDir dir_;
};

}  // namespace

// --- parameter records -------------------------------------------------------

TEST(EditParamsTest, MarkIsSetAndQueried) {
    // edit_params_mark reports whether an index was already marked and marks it as a side effect.
    // The first call for 0 gives 0, the call for 7 leaves 0 alone, and the second call for 0 gives
    // 1. A null record reads as unmarked.
    edit_params* p = nullptr;
    ASSERT_EQ(edit_params_new(&p), GPGME_No_Error);
    EXPECT_EQ(edit_params_mark(p, 0), 0);
    EXPECT_EQ(edit_params_mark(p, 7), 0);
    EXPECT_EQ(edit_params_mark(p, 0), 1);
    EXPECT_EQ(edit_params_mark(nullptr, 0), 0);
    edit_params_release(p);
    // Releasing null is accepted without effect, while creating into a null slot is refused with
    // Invalid_Value.
    edit_params_release(nullptr);
    EXPECT_EQ(edit_params_new(nullptr), GPGME_Invalid_Value);
}

// The same record is set again for every case, so each value replaces the one before it. Only 1 to
// 5 keep their digit. Any other non-zero value, such as 6, -3 or 99, becomes "1", and 0 leaves no
// value at all. That is why 0 comes last, right after a case that set "1".
TEST(EditParamsTest, TrustValueTexts) {
    edit_params* p = nullptr;
    edit_params_new(&p);
    const std::pair<int, const char*> cases[] = {{1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"},
                                                 {6, "1"}, {-3, "1"}, {99, "1"}, {0, nullptr}};
    for (const auto& c : cases) {
        ASSERT_EQ(edit_params_set_trust(p, c.first), GPGME_No_Error);
        // Every accepted trust setter call also switches the record's type to EDIT_TRUST, whatever
        // type the record had before.
        EXPECT_EQ(p->type, EDIT_TRUST);
        if (c.second) {
            EXPECT_STREQ(p->trust.value.get(), c.second) << c.first;
        } else {
            EXPECT_EQ(p->trust.value.get(), nullptr);
        }
    }
    EXPECT_EQ(edit_params_set_trust(nullptr, 3), GPGME_Invalid_Value);
    edit_params_release(p);
}

// The second call on the same record shows that a null current passphrase replaces the earlier
// "old" with null instead of keeping it, and that allow_empty follows the last call.
TEST(EditParamsTest, PasswdSetterKeepsBothPassphrases) {
    edit_params* p = nullptr;
    edit_params_new(&p);
    ASSERT_EQ(edit_params_set_passwd(p, "old", "new", 1), GPGME_No_Error);
    EXPECT_EQ(p->type, EDIT_PASSWD);
    EXPECT_TRUE(p->passwd.allow_empty);
    EXPECT_STREQ(p->passwd.current.get(), "old");
    EXPECT_STREQ(p->passwd.next.get(), "new");
    ASSERT_EQ(edit_params_set_passwd(p, nullptr, "only-new", 0), GPGME_No_Error);
    EXPECT_EQ(p->passwd.current.get(), nullptr);
    EXPECT_FALSE(p->passwd.allow_empty);
    edit_params_release(p);
}

// Every refused setter call below must leave the record untouched. The check after them relies on
// the type still being 0 from edit_params_new.
TEST(EditParamsTest, SettersRefuseWhatCannotBeOneAnswer) {
    edit_params* p = nullptr;
    edit_params_new(&p);
    // A line break would smuggle a second command into the editor.
    EXPECT_EQ(edit_params_set_adduid(p, "Name\nsave", "a@b.c", nullptr, nullptr), GPGME_Invalid_Value);
    EXPECT_EQ(edit_params_set_adduid(p, "Name Here", "a@b.c", "x\r", nullptr), GPGME_Invalid_Value);
    EXPECT_EQ(edit_params_set_passwd(p, "a\nb", "c", 0), GPGME_Invalid_Value);
    EXPECT_EQ(edit_params_set_setpref(p, "S9\ndelkey", nullptr), GPGME_Invalid_Value);
    EXPECT_EQ(edit_params_set_addrevoker(p, "bob", "p\n"), GPGME_Invalid_Value);
    EXPECT_EQ(edit_params_set_addphoto(p, "a\n.jpg", nullptr), GPGME_Invalid_Value);
    EXPECT_EQ(edit_params_set_expire(p, 0, 0, "1y\n", nullptr), GPGME_Invalid_Value);
    EXPECT_EQ(edit_params_set_sign(p, EDIT_SIGN, 0, nullptr, nullptr, "x\ny"), GPGME_Invalid_Value);
    // Indexes and numbers outside their range, commands outside the family.
    EXPECT_EQ(edit_params_set_deluid(p, -1), GPGME_Invalid_Value);
    EXPECT_EQ(edit_params_set_delkey(p, -2), GPGME_Invalid_Value);
    EXPECT_EQ(edit_params_set_delsig(p, 1, -1), GPGME_Invalid_Value);
    EXPECT_EQ(edit_params_set_revkey(p, 1, -1, nullptr), GPGME_Invalid_Value);
    EXPECT_EQ(edit_params_set_sign(p, EDIT_SIGN, 4, nullptr, nullptr, nullptr), GPGME_Invalid_Value);
    EXPECT_EQ(edit_params_set_sign(p, EDIT_TRUST, 0, nullptr, nullptr, nullptr), GPGME_Invalid_Value);
    EXPECT_EQ(edit_params_set_command(p, 13), GPGME_Invalid_Value);
    EXPECT_EQ(edit_params_set_command(p, 0), GPGME_Invalid_Value);
    EXPECT_EQ(p->type, 0);  // nothing refused changed the record
    // Level 3 together with trust, expiry and passphrase is accepted for all five sign commands,
    // and each call sets the type to the command it was given.
    for (int c : {EDIT_SIGN, EDIT_LSIGN, EDIT_NRSIGN, EDIT_TSIGN, EDIT_NRLSIGN}) {
        EXPECT_EQ(edit_params_set_sign(p, c, 3, "2", "1y", "pw"), GPGME_No_Error);
        EXPECT_EQ(p->type, c);
    }
    EXPECT_EQ(edit_params_set_command(p, EDIT_DISABLE), GPGME_No_Error);
    EXPECT_EQ(p->type, EDIT_DISABLE);
    edit_params_release(p);
}

// The numbers with an empty word are valid commands that add no word to the command line. 13 and
// the values outside 1 to 23 have no word at all, so edit_command_word returns null for them.
TEST(EditParamsTest, CommandWords) {
    const std::pair<int, const char*> words[] = {
        {1, "sign"},      {2, "lsign"},      {3, "trust"},   {4, "adduid"},  {5, "deluid"},
        {6, "delkey"},    {7, "addkey"},     {8, "passwd"},  {9, ""},        {10, ""},
        {11, ""},         {12, ""},          {14, "addrevoker"}, {15, "addphoto"}, {16, "enable"},
        {17, "disable"},  {18, ""},          {19, "nrsign"}, {20, "tsign"},  {21, ""},
        {22, "nrlsign"},  {23, "keyserver"}};
    for (const auto& w : words) EXPECT_STREQ(edit_command_word(w.first), w.second) << w.first;
    for (int bad : {-1, 0, 13, 24, 100}) EXPECT_EQ(edit_command_word(bad), nullptr) << bad;
}

// --- start and command line (fake engine) ----------------------------------

TEST_F(EditFakeTest, InvalidRequestsNeverStartTheEngine) {
    // Each request here is refused before anything is launched. That covers commands outside the
    // family, a null or empty key, a key spelled as an option, a null context and a context marked
    // pending, which gives Busy. The empty runs() list at the end proves that the engine never
    // started.
    FakeEngine fake("exit 0\n");
    Edit e;
    edit_params_set_trust(e.params, 3);
    for (int bad : {0, 13, 24, -5}) EXPECT_EQ(e.run(bad, "bob@example.org"), GPGME_Invalid_Value) << bad;
    EXPECT_EQ(e.run(EDIT_TRUST, nullptr), GPGME_Invalid_Value);
    EXPECT_EQ(e.run(EDIT_TRUST, ""), GPGME_Invalid_Value);
    EXPECT_EQ(e.run(EDIT_TRUST, "--batch"), GPGME_Invalid_Value);
    EXPECT_EQ(op_edit(nullptr, "bob@example.org"), GPGME_Invalid_Value);
    // pending is set by hand to stand for an operation in progress, and it is cleared again so the
    // context is idle when it is released.
    e.ctx->pending = true;
    EXPECT_EQ(e.run(EDIT_TRUST, "bob@example.org"), GPGME_Busy);
    e.ctx->pending = false;
    EXPECT_TRUE(fake.runs().empty());
}

TEST_F(EditFakeTest, CommandLineOfEveryCommand) {
    FakeEngine fake("exit 0\n");
    // The home directory is read once and compared with the value that follows "--homedir" in
    // every command line.
    const std::string home = engine_home_dir();
    // Every valid command from 1 to 23 is launched with a fresh Edit, and 13 is skipped because it
    // is refused. Each command line must look like "--command-fd N --homedir H --edit-key KEY
    // [word]".
    for (int command = 1; command <= 23; ++command) {
        if (command == 13) continue;
        Edit e;
        edit_params_set_command(e.params, command);
        ASSERT_EQ(e.run(command, "0123456789ABCDEF"), GPGME_No_Error) << command;
        const Words w = own_words(fake.last_argv());
        ASSERT_GE(w.size(), 6u);
        EXPECT_EQ(w[0], "--command-fd");
        // The descriptor number must be above 2, so the command pipe is never stdin, stdout or
        // stderr.
        EXPECT_EQ(std::atoi(w[1].c_str()) > 2, true) << w[1];
        Words expected{"--homedir", home, "--edit-key", "0123456789ABCDEF"};
        // The trailing word is appended only when the command word is non-empty, which matches the
        // empty entries in the word table.
        if (*edit_command_word(command)) expected.emplace_back(edit_command_word(command));
        EXPECT_EQ(Words(w.begin() + 2, w.end()), expected) << command;
        const Words all = fake.last_argv();
        // The count runs over the whole argv, including the words before "--no-tty", so "--batch"
        // is absent from every part of the command line.
        EXPECT_EQ(std::count(all.begin(), all.end(), "--batch"), 0);
    }
}

// One context is reused for three sign runs, and the record is replaced before each.
// "--ask-cert-expire" appears only when an expiry text is given and "--ask-cert-level" only when
// the level is above 0. Level 2 with "1y" gives both, level 0 with "" gives neither, and level 1
// with no expiry gives only the level option.
TEST_F(EditFakeTest, LocalUserAndCertificationOptions) {
    FakeEngine fake("exit 0\n");
    const std::string home = engine_home_dir();
    Edit e;
    // local_user becomes "-u" plus the whole user string as a single word, placed right after the
    // home directory.
    e.ctx->local_user = "Alice Test <alice@example.org>";
    ASSERT_EQ(edit_params_set_sign(e.params, EDIT_SIGN, 2, nullptr, "1y", "pw"), GPGME_No_Error);
    ASSERT_EQ(e.run(EDIT_SIGN, "bob@example.org"), GPGME_No_Error);
    Words w = own_words(fake.last_argv());
    EXPECT_EQ(Words(w.begin() + 2, w.end()),
              (Words{"--homedir", home, "-u", "Alice Test <alice@example.org>", "--ask-cert-expire",
                     "--ask-cert-level", "--edit-key", "bob@example.org", "sign"}));

    ASSERT_EQ(edit_params_set_sign(e.params, EDIT_NRLSIGN, 0, nullptr, "", nullptr), GPGME_No_Error);
    ASSERT_EQ(e.run(EDIT_NRLSIGN, "bob@example.org"), GPGME_No_Error);
    w = own_words(fake.last_argv());
    EXPECT_EQ(Words(w.begin() + 2, w.end()),
              (Words{"--homedir", home, "-u", "Alice Test <alice@example.org>", "--edit-key",
                     "bob@example.org", "nrlsign"}));

    ASSERT_EQ(edit_params_set_sign(e.params, EDIT_TSIGN, 1, "2", nullptr, nullptr), GPGME_No_Error);
    ASSERT_EQ(e.run(EDIT_TSIGN, "bob@example.org"), GPGME_No_Error);
    w = own_words(fake.last_argv());
    EXPECT_EQ(Words(w.begin() + 2, w.end()),
              (Words{"--homedir", home, "-u", "Alice Test <alice@example.org>", "--ask-cert-level",
                     "--edit-key", "bob@example.org", "tsign"}));

    // The certification options belong to the sign commands only.
    e.ctx->local_user.clear();
    // The user is cleared first, so the trust command line has no "-u" and no certification
    // options. The key with blanks stays a single argument.
    edit_params_set_trust(e.params, 4);
    ASSERT_EQ(e.run(EDIT_TRUST, "a key with blanks"), GPGME_No_Error);
    w = own_words(fake.last_argv());
    EXPECT_EQ(Words(w.begin() + 2, w.end()),
              (Words{"--homedir", home, "--edit-key", "a key with blanks", "trust"}));
}

// --- the scripts (fake engine) -------------------------------------------------

TEST_F(EditFakeTest, TrustScript) {
    // The answers follow the prompts in order: the trust value "5", "Y" to confirm ultimate trust,
    // and then "save" at the editor prompt. Only trust 5 leads the script to the set_ultimate
    // question.
    FakeEngine fake(prompts({{kLine, "edit_ownertrust.value"},
                             {kBool, "edit_ownertrust.set_ultimate.okay"},
                             {kLine, "keyedit.prompt"}}));
    Edit e;
    edit_params_set_trust(e.params, 5);
    ASSERT_EQ(e.run(EDIT_TRUST, "bob@example.org"), GPGME_No_Error);
    EXPECT_EQ(fake.answers(), (Words{"5", "Y", "save"}));
}

// With trust 0 there is no value to give, so the first prompt closes the command pipe. Every later
// prompt then reads end of input, shown as "<EOF>". The run fails even though the engine exits 0.
TEST_F(EditFakeTest, TrustZeroGivesNoValueAndTheCommandPipeCloses) {
    FakeEngine fake(prompts({{kLine, "edit_ownertrust.value"}, {kLine, "keyedit.prompt"}}));
    Edit e;
    edit_params_set_trust(e.params, 0);
    // The engine quits cleanly at the closed pipe; the edit still failed.
    ASSERT_EQ(e.run(EDIT_TRUST, "bob@example.org"), GPGME_General_Error);
    EXPECT_EQ(fake.answers(), (Words{"<EOF>", "<EOF>"}));
}

// Once a prompt goes unanswered the pipe is closed for good, so the following correct GET_LINE
// keyedit.prompt also reads EOF.
TEST_F(EditFakeTest, PromptsOfTheWrongKindGetNoAnswer) {
    // "keyedit.prompt" is a GET_LINE; as a GET_BOOL it is not in the script.
    FakeEngine fake(prompts({{kBool, "keyedit.prompt"}, {kLine, "keyedit.prompt"}}));
    Edit e;
    edit_params_set_trust(e.params, 3);
    ASSERT_EQ(e.run(EDIT_TRUST, "bob@example.org"), GPGME_General_Error);
    EXPECT_EQ(fake.answers(), (Words{"<EOF>", "<EOF>"}));
}

// The handler compares the record's type with the running command. When they differ it logs both
// numbers and answers nothing. In the word table 3 is "trust" and 8 is "passwd".
TEST_F(EditFakeTest, WrongRecordTypeIsLoggedAndAnswersNothing) {
    FakeEngine fake(prompts({{kHidden, "passphrase.enter"}, {kLine, "keyedit.prompt"}}));
    DebugLog log;
    Edit e;
    edit_params_set_trust(e.params, 3);  // made for trust ...
    ASSERT_EQ(e.run(EDIT_PASSWD, "bob@example.org"), GPGME_General_Error);  // ... used for passwd
    EXPECT_EQ(fake.answers(), (Words{"<EOF>", "<EOF>"}));
    EXPECT_NE(log.text().find("editkey cmd handler has a wrong type (3 != 8)"), std::string::npos);
}

// EDIT_KEYSERVER has a command word but no answers, so its first prompt closes the pipe and the
// run ends with General_Error.
TEST_F(EditFakeTest, KeyserverHasNoScript) {
    FakeEngine fake(prompts({{kLine, "keyedit.prompt"}}));
    Edit e;
    edit_params_set_command(e.params, EDIT_KEYSERVER);
    ASSERT_EQ(e.run(EDIT_KEYSERVER, "bob@example.org"), GPGME_General_Error);
    EXPECT_EQ(fake.answers(), Words{"<EOF>"});
}

// With level 3, trust "2", expiry "2y" and a passphrase, the answers are traced in order. The
// expiry goes to siggen.valid and "Y" to sign_uid.expire. Then come the trust value "2", depth
// "1", an empty regexp, the level "3" for sign_uid.class, three "Y" confirmations, the passphrase,
// and finally "save".
TEST_F(EditFakeTest, SignScriptAnswersAndLogsNoPassphrase) {
    FakeEngine fake(prompts({{kLine, "siggen.valid"},
                             {kBool, "sign_uid.expire"},
                             {kLine, "trustsig_prompt.trust_value"},
                             {kLine, "trustsig_prompt.trust_depth"},
                             {kLine, "trustsig_prompt.trust_regexp"},
                             {kLine, "sign_uid.class"},
                             {kBool, "keyedit.sign_all.okay"},
                             {kBool, "sign_uid.local_promote_okay"},
                             {kBool, "sign_uid.okay"},
                             {kHidden, "passphrase.enter"},
                             {kLine, "keyedit.prompt"}}));
    DebugLog log;
    Edit e;
    ASSERT_EQ(edit_params_set_sign(e.params, EDIT_TSIGN, 3, "2", "2y", "Sign-S3cret"), GPGME_No_Error);
    ASSERT_EQ(e.run(EDIT_TSIGN, "bob@example.org"), GPGME_No_Error);
    EXPECT_EQ(fake.answers(), (Words{"2y", "Y", "2", "1", "", "3", "Y", "Y", "Y", "Sign-S3cret", "save"}));
    // The debug log records each prompt's code and keyword. The hidden prompt's entry is present,
    // but the passphrase text itself must never reach the log.
    const std::string text = log.text();
    EXPECT_NE(text.find("cmd_sign: code=50 args=`passphrase.enter'"), std::string::npos);
    EXPECT_NE(text.find("cmd_sign: code=49 args=`sign_uid.class'"), std::string::npos);
    EXPECT_EQ(text.find("S3cret"), std::string::npos);
}

// Each of the four sign commands without level, trust, expiry or passphrase confirms with "Y" and
// saves. A later siggen.valid question then finds nothing to answer, so it reads EOF and the run
// fails.
TEST_F(EditFakeTest, SignFamilyWithoutOptionalValues) {
    for (int command : {EDIT_SIGN, EDIT_LSIGN, EDIT_NRSIGN, EDIT_NRLSIGN}) {
        FakeEngine fake(prompts({{kBool, "sign_uid.okay"}, {kLine, "keyedit.prompt"},
                                 {kLine, "siggen.valid"}}));
        Edit e;
        ASSERT_EQ(edit_params_set_sign(e.params, command, 0, nullptr, nullptr, nullptr), GPGME_No_Error);
        // No expiry given: the engine's question for one goes unanswered.
        ASSERT_EQ(e.run(command, "bob@example.org"), GPGME_General_Error);
        EXPECT_EQ(fake.answers(), (Words{"Y", "save", "<EOF>"})) << command;
    }
}

// One script serves both cases. It is a plain string, so each FakeEngine replays it from the
// start.
TEST_F(EditFakeTest, AdduidScript) {
    const auto script = prompts({{kLine, "keygen.name"}, {kLine, "keygen.email"},
                                 {kLine, "keygen.comment"}, {kHidden, "passphrase.enter"},
                                 {kLine, "keyedit.prompt"}});
    {
        FakeEngine fake(script);
        Edit e;
        ASSERT_EQ(edit_params_set_adduid(e.params, "Carol Test", "carol@example.org", "work", "pw"),
                  GPGME_No_Error);
        ASSERT_EQ(e.run(EDIT_ADDUID, "alice@example.org"), GPGME_No_Error);
        EXPECT_EQ(fake.answers(), (Words{"Carol Test", "carol@example.org", "work", "pw", "save"}));
    }
    {
        FakeEngine fake(script);
        Edit e;
        ASSERT_EQ(edit_params_set_adduid(e.params, "Carol Test", "carol@example.org", nullptr, "pw"),
                  GPGME_No_Error);
        // A null comment is stored as "no comment given", and the keygen.comment prompt then
        // receives an empty line.
        EXPECT_FALSE(e.params->adduid.comment_given);
        ASSERT_EQ(e.run(EDIT_ADDUID, "alice@example.org"), GPGME_No_Error);
        EXPECT_EQ(fake.answers(), (Words{"Carol Test", "carol@example.org", "", "pw", "save"}));
    }
}

// The passphrase is answered first here, before the algorithm 6, the size 1024 and the validity 30
// days, because the script asks for it first. The answers follow the prompts the engine sends.
TEST_F(EditFakeTest, AddkeyScript) {
    FakeEngine fake(prompts({{kHidden, "passphrase.enter"}, {kLine, "keygen.algo"},
                             {kLine, "keygen.size"}, {kLine, "keygen.valid"},
                             {kLine, "keyedit.prompt"}}));
    Edit e;
    ASSERT_EQ(edit_params_set_addkey(e.params, 6, 1024, 30, "pw"), GPGME_No_Error);
    ASSERT_EQ(e.run(EDIT_ADDKEY, "alice@example.org"), GPGME_No_Error);
    EXPECT_EQ(fake.answers(), (Words{"pw", "6", "1024", "30", "save"}));
}

// For passwd, the handler picks between the current and the new passphrase by the preceding status
// line. NEED_PASSPHRASE asks for the key's current passphrase and NEED_PASSPHRASE_SYM asks for the
// new one. A hidden prompt with neither announcement gets no answer.
TEST_F(EditFakeTest, PasswdScriptAnswersWhatTheEngineAnnounces) {
    const std::string need_old = "status USERID_HINT 1111111111111111 Alice\nstatus NEED_PASSPHRASE 1111111111111111 "
                                 "1111111111111111 17 0\n";
    const std::string need_new = "status NEED_PASSPHRASE_SYM 7 3 2\n";
    const std::string ask = "status GET_HIDDEN passphrase.enter\nanswer\n";
    const std::string empty_ok = "status GET_BOOL change_passwd.empty.okay\nanswer\n";
    const std::string save = "status GET_LINE keyedit.prompt\nanswer\nexit 0\n";
    struct Case {
        const char* current;
        std::string script;
        Words answers;
        engine_error expected;
    } cases[] = {
        // A protected key: the current passphrase, then the new one.
        {"old-pw", need_old + ask + "status GOOD_PASSPHRASE\n" + need_new + ask + save,
         {"old-pw", "new-pw", "save"}, GPGME_No_Error},
        // An unprotected key is not asked for its current passphrase, even
        // when the caller gives one.
        {"old-pw", need_new + ask + save, {"new-pw", "save"}, GPGME_No_Error},
        {nullptr, need_new + ask + save, {"new-pw", "save"}, GPGME_No_Error},
        // A wrong current passphrase is asked again: never answered with the
        // new one.
        {"wrong", need_old + ask + "status BAD_PASSPHRASE 1111111111111111\n" + need_old + ask + save,
         {"wrong", "wrong", "save"}, GPGME_Bad_Passphrase},
        // An empty new passphrase is confirmed and asked again.
        {"old-pw", need_old + ask + need_new + ask + empty_ok + need_new + ask + save,
         {"old-pw", "new-pw", "N", "new-pw", "save"}, GPGME_No_Error},
        // A protected key and no current passphrase: nothing to answer.
        {nullptr, need_old + ask + "exit 2\n", {"<EOF>"}, GPGME_Internal_GPG_Problem},
        // A prompt nobody announced gets no guess.
        {"old-pw", ask + "exit 2\n", {"<EOF>"}, GPGME_Internal_GPG_Problem},
    };
    // A fresh engine and Edit are used per case. allow_empty is 0 throughout, so a
    // change_passwd.empty.okay question is always answered "N". For example, the wrong-passphrase
    // case answers "wrong" twice and still ends with Bad_Passphrase after exit 0.
    for (const auto& c : cases) {
        FakeEngine fake(c.script);
        Edit e;
        edit_params_set_passwd(e.params, c.current, "new-pw", 0);
        EXPECT_EQ(e.run(EDIT_PASSWD, "alice@example.org"), c.expected) << c.script;
        EXPECT_EQ(fake.answers(), c.answers) << c.script;
    }
}

// The setpref command has an empty command word, so the command line ends with the key and the
// first editor prompt receives "setpref" plus the preference string. After "save", another editor
// prompt gets the setpref line again, as the last answer shows.
TEST_F(EditFakeTest, SetprefScriptStartsWithTheEmptyCommandWord) {
    FakeEngine fake(prompts({{kLine, "keyedit.prompt"}, {kBool, "keyedit.setpref.okay"},
                             {kHidden, "passphrase.enter"}, {kLine, "keyedit.prompt"},
                             {kLine, "keyedit.prompt"}}));
    Edit e;
    ASSERT_EQ(edit_params_set_setpref(e.params, "S9 S7 S2 H8 H2 Z2 Z1", "pw"), GPGME_No_Error);
    ASSERT_EQ(e.run(EDIT_SETPREF, "alice@example.org"), GPGME_No_Error);
    const Words w = fake.last_argv();
    EXPECT_EQ(w.back(), "alice@example.org");
    EXPECT_EQ(w[w.size() - 2], "--edit-key");
    EXPECT_EQ(fake.answers(),
              (Words{"setpref S9 S7 S2 H8 H2 Z2 Z1", "Y", "pw", "save", "setpref S9 S7 S2 H8 H2 Z2 Z1"}));
}

// The photo path is passed on as one line, blank included. For enable and disable every prompt,
// even a yes/no question with any keyword, is answered "save".
TEST_F(EditFakeTest, AddphotoEnableAndDisableScripts) {
    {
        FakeEngine fake(prompts({{kLine, "photoid.jpeg.add"}, {kBool, "photoid.jpeg.size"},
                                 {kHidden, "passphrase.enter"}, {kLine, "keyedit.prompt"}}));
        Edit e;
        ASSERT_EQ(edit_params_set_addphoto(e.params, "/tmp/me 1.jpg", "pw"), GPGME_No_Error);
        ASSERT_EQ(e.run(EDIT_ADDPHOTO, "alice@example.org"), GPGME_No_Error);
        EXPECT_EQ(fake.answers(), (Words{"/tmp/me 1.jpg", "Y", "pw", "save"}));
    }
    for (int command : {EDIT_ENABLE, EDIT_DISABLE}) {
        FakeEngine fake(prompts({{kLine, "keyedit.prompt"}, {kBool, "anything.at.all"}}));
        Edit e;
        edit_params_set_command(e.params, command);
        ASSERT_EQ(e.run(command, "bob@example.org"), GPGME_No_Error);
        EXPECT_EQ(fake.answers(), (Words{"save", "save"}));
    }
}

// deluid runs in steps: select "uid N", give "deluid", confirm with "Y", then "save". A
// confirmation arriving before its step is not answered. delkey follows the same steps with "key
// N".
TEST_F(EditFakeTest, DeluidAndDelkeySteps) {
    // A prompt out of its step (the confirmation first) gets no answer.
    {
        FakeEngine fake(prompts({{kBool, "keyedit.remove.uid.okay"}}));
        Edit e;
        edit_params_set_deluid(e.params, 2);
        ASSERT_EQ(e.run(EDIT_DELUID, "alice@example.org"), GPGME_General_Error);
        EXPECT_EQ(fake.answers(), Words{"<EOF>"});
    }
    {
        FakeEngine fake(prompts({{kLine, "keyedit.prompt"}, {kLine, "keyedit.prompt"},
                                 {kBool, "keyedit.remove.uid.okay"}, {kLine, "keyedit.prompt"}}));
        Edit e;
        edit_params_set_deluid(e.params, 2);
        ASSERT_EQ(e.run(EDIT_DELUID, "alice@example.org"), GPGME_No_Error);
        EXPECT_EQ(fake.answers(), (Words{"uid 2", "deluid", "Y", "save"}));
        // The command word is appended on the command line as well, so argv ends with "deluid"
        // here and with "delkey" below.
        EXPECT_EQ(fake.last_argv().back(), "deluid");
    }
    {
        FakeEngine fake(prompts({{kLine, "keyedit.prompt"}, {kLine, "keyedit.prompt"},
                                 {kBool, "keyedit.remove.subkey.okay"}, {kLine, "keyedit.prompt"}}));
        Edit e;
        edit_params_set_delkey(e.params, 1);
        ASSERT_EQ(e.run(EDIT_DELKEY, "alice@example.org"), GPGME_No_Error);
        EXPECT_EQ(fake.answers(), (Words{"key 1", "delkey", "Y", "save"}));
        EXPECT_EQ(fake.last_argv().back(), "delkey");
    }
}

// primary selects "uid N", sends "primary", answers the passphrase and saves.
TEST_F(EditFakeTest, PrimaryAndExpireSteps) {
    {
        FakeEngine fake(prompts({{kLine, "keyedit.prompt"}, {kLine, "keyedit.prompt"},
                                 {kHidden, "passphrase.enter"}, {kLine, "keyedit.prompt"}}));
        Edit e;
        edit_params_set_primary(e.params, 2, "pw");
        ASSERT_EQ(e.run(EDIT_PRIMARY, "alice@example.org"), GPGME_No_Error);
        EXPECT_EQ(fake.answers(), (Words{"uid 2", "primary", "pw", "save"}));
    }
    // expire answers keygen.valid with the day count when it is non-zero and otherwise with the
    // expiry text. So 30 days gives "30" although "2y" is also set, while 0 days gives "2y".
    const auto expire_script = prompts({{kLine, "keyedit.prompt"}, {kLine, "keyedit.prompt"},
                                        {kLine, "keygen.valid"}, {kHidden, "passphrase.enter"},
                                        {kLine, "keyedit.prompt"}});
    {
        FakeEngine fake(expire_script);
        Edit e;
        edit_params_set_expire(e.params, 1, 30, "2y", "pw");
        ASSERT_EQ(e.run(EDIT_EXPIRE, "alice@example.org"), GPGME_No_Error);
        EXPECT_EQ(fake.answers(), (Words{"key 1", "expire", "30", "pw", "save"}));
    }
    {
        FakeEngine fake(expire_script);
        Edit e;
        edit_params_set_expire(e.params, 0, 0, "2y", "pw");
        ASSERT_EQ(e.run(EDIT_EXPIRE, "alice@example.org"), GPGME_No_Error);
        EXPECT_EQ(fake.answers(), (Words{"key 0", "expire", "2y", "pw", "save"}));
    }
}

// revsig has no command word on the command line, so argv ends with the key. The answers are "Y"
// to both revoke questions, reason code "0", an empty reason text, "Y", the passphrase and "save".
TEST_F(EditFakeTest, RevsigAndRevkeySteps) {
    {
        FakeEngine fake(prompts({{kLine, "keyedit.prompt"}, {kLine, "keyedit.prompt"},
                                 {kBool, "ask_revoke_sig.one"}, {kBool, "ask_revoke_sig.okay"},
                                 {kLine, "ask_revocation_reason.code"},
                                 {kLine, "ask_revocation_reason.text"},
                                 {kBool, "ask_revocation_reason.okay"},
                                 {kHidden, "passphrase.enter"}, {kLine, "keyedit.prompt"}}));
        Edit e;
        edit_params_set_revsig(e.params, 1, "pw");
        ASSERT_EQ(e.run(EDIT_REVSIG, "bob@example.org"), GPGME_No_Error);
        EXPECT_EQ(fake.answers(), (Words{"uid 1", "revsig", "Y", "Y", "0", "", "Y", "pw", "save"}));
        EXPECT_EQ(fake.last_argv().back(), "bob@example.org");
    }
    {
        FakeEngine fake(prompts({{kLine, "keyedit.prompt"}, {kLine, "keyedit.prompt"},
                                 {kBool, "keyedit.revoke.subkey.okay"},
                                 {kLine, "ask_revocation_reason.code"},
                                 {kLine, "ask_revocation_reason.text"},
                                 {kBool, "ask_revocation_reason.okay"},
                                 {kHidden, "passphrase.enter"}, {kLine, "keyedit.prompt"}}));
        Edit e;
        // revkey puts the given reason into ask_revocation_reason.code, so reason 2 is answered
        // "2" after the subkey confirmation.
        edit_params_set_revkey(e.params, 1, 2, "pw");
        ASSERT_EQ(e.run(EDIT_REVKEY, "alice@example.org"), GPGME_No_Error);
        EXPECT_EQ(fake.answers(), (Words{"key 1", "revkey", "Y", "2", "", "Y", "pw", "save"}));
    }
}

TEST_F(EditFakeTest, AddrevokerSteps) {
    {
        FakeEngine fake(prompts({{kLine, "keyedit.add_revoker"}, {kBool, "keyedit.add_revoker.okay"},
                                 {kHidden, "passphrase.enter"}, {kLine, "keyedit.prompt"}}));
        Edit e;
        edit_params_set_addrevoker(e.params, "1EB7400188A1B76C", "pw");
        ASSERT_EQ(e.run(EDIT_ADDREV, "alice@example.org"), GPGME_No_Error);
        EXPECT_EQ(fake.answers(), (Words{"1EB7400188A1B76C", "Y", "pw", "save"}));
    }
    {
        // Already designated: an empty answer and straight to saving.
        FakeEngine fake("status ALREADY_SIGNED DD26E08EF4077301\n" +
                        prompts({{kLine, "keyedit.add_revoker"}, {kLine, "keyedit.prompt"}}));
        Edit e;
        edit_params_set_addrevoker(e.params, "1EB7400188A1B76C", "pw");
        EXPECT_EQ(e.run(EDIT_ADDREV, "alice@example.org"), GPGME_Conflict);
        EXPECT_EQ(fake.answers(), (Words{"", "save"}));
    }
}

// delsig counts the signature questions from 1, whatever their keyword. The question whose count
// equals the given number gets "Y" and every other gets "N". With number 2 the second question,
// keyedit.delsig.unknown, gets the "Y".
TEST_F(EditFakeTest, DelsigCountsTheSignaturesAskedAbout) {
    const auto script = prompts({{kLine, "keyedit.prompt"}, {kLine, "keyedit.prompt"},
                                 {kBool, "keyedit.delsig.valid"}, {kBool, "keyedit.delsig.unknown"},
                                 {kBool, "keyedit.delsig.valid"}, {kBool, "keyedit.delsig.selfsig"},
                                 {kLine, "keyedit.prompt"}});
    {
        FakeEngine fake(script);
        Edit e;
        edit_params_set_delsig(e.params, 1, 2);
        ASSERT_EQ(e.run(EDIT_DELSIG, "bob@example.org"), GPGME_No_Error);
        EXPECT_EQ(fake.answers(), (Words{"uid 1", "delsig", "N", "Y", "N", "N", "save"}));
        EXPECT_EQ(fake.last_argv().back(), "bob@example.org");
    }
    {
        FakeEngine fake(script);
        Edit e;
        // With number 0 the first three questions get "N" and only the self-signature question
        // gets "Y".
        edit_params_set_delsig(e.params, 3, 0);
        ASSERT_EQ(e.run(EDIT_DELSIG, "bob@example.org"), GPGME_No_Error);
        EXPECT_EQ(fake.answers(), (Words{"uid 3", "delsig", "N", "N", "N", "Y", "save"}));
    }
}

// The mend: every run starts its script at step 0, whatever an earlier,
// interrupted run of the process left behind.
TEST_F(EditFakeTest, InterruptedEditDoesNotShiftTheNextOne) {
    // The full deluid script is replayed by three engines. Each must receive all four answers from
    // the first step onwards.
    const auto full = prompts({{kLine, "keyedit.prompt"}, {kLine, "keyedit.prompt"},
                               {kBool, "keyedit.remove.uid.okay"}, {kLine, "keyedit.prompt"}});
    Edit e;
    edit_params_set_deluid(e.params, 2);
    {
        // Exit 2 right after the first answer stops the run at step 0 with Internal_GPG_Problem.
        FakeEngine fake(prompts({{kLine, "keyedit.prompt"}}, "exit 2\n"));  // stops after step 0
        EXPECT_EQ(e.run(EDIT_DELUID, "alice@example.org"), GPGME_Internal_GPG_Problem);
        EXPECT_EQ(fake.answers(), Words{"uid 2"});
    }
    {
        FakeEngine fake(full);  // same context and record
        ASSERT_EQ(e.run(EDIT_DELUID, "alice@example.org"), GPGME_No_Error);
        EXPECT_EQ(fake.answers(), (Words{"uid 2", "deluid", "Y", "save"}));
    }
    {
        // Another context after an interrupted one: no process-wide counter.
        Edit other;
        edit_params_set_delkey(other.params, 1);
        FakeEngine first(prompts({{kLine, "keyedit.prompt"}, {kLine, "keyedit.prompt"}}, "exit 2\n"));
        EXPECT_EQ(other.run(EDIT_DELKEY, "alice@example.org"), GPGME_Internal_GPG_Problem);
        EXPECT_EQ(first.answers(), (Words{"key 1", "delkey"}));
        FakeEngine second(full);
        ASSERT_EQ(e.run(EDIT_DELUID, "alice@example.org"), GPGME_No_Error);
        EXPECT_EQ(second.answers(), (Words{"uid 2", "deluid", "Y", "save"}));
    }
    {
        // setpref's position and delsig's counter start afresh too.
        Edit s;
        edit_params_set_setpref(s.params, "S9 S2", "pw");
        FakeEngine first(prompts({{kLine, "keyedit.prompt"}}, "exit 2\n"));
        // The return value of the interrupted run is not checked, because only the next run's
        // answers matter here.
        s.run(EDIT_SETPREF, "alice@example.org");
        FakeEngine second(prompts({{kLine, "keyedit.prompt"}, {kLine, "keyedit.prompt"}}));
        ASSERT_EQ(s.run(EDIT_SETPREF, "alice@example.org"), GPGME_No_Error);
        EXPECT_EQ(second.answers(), (Words{"setpref S9 S2", "save"}));

        Edit d;
        edit_params_set_delsig(d.params, 1, 2);
        FakeEngine third(prompts({{kLine, "keyedit.prompt"}, {kLine, "keyedit.prompt"},
                                  {kBool, "keyedit.delsig.valid"}}, "exit 2\n"));
        // The interrupted delsig run counted one question. The next run must count from 1 again,
        // so its second question gets the "Y".
        d.run(EDIT_DELSIG, "bob@example.org");
        EXPECT_EQ(third.answers(), (Words{"uid 1", "delsig", "N"}));
        FakeEngine fourth(prompts({{kLine, "keyedit.prompt"}, {kLine, "keyedit.prompt"},
                                   {kBool, "keyedit.delsig.valid"}, {kBool, "keyedit.delsig.valid"},
                                   {kLine, "keyedit.prompt"}}));
        ASSERT_EQ(d.run(EDIT_DELSIG, "bob@example.org"), GPGME_No_Error);
        EXPECT_EQ(fourth.answers(), (Words{"uid 1", "delsig", "N", "Y", "save"}));
    }
}

// --- the result (fake engine) -------------------------------------------------

TEST_F(EditFakeTest, ResultFromStatusLinesAndExitCode) {
    // Each run gets a fresh context. The cases show that a non-zero exit code gives
    // Internal_GPG_Problem, that BAD_PASSPHRASE outranks both ALREADY_SIGNED and the exit code,
    // and that KEYEXPIRED or SIGEXPIRED gives Invalid_Mode only for some commands. For trust,
    // passwd, delkey and delsig the expiry is ignored, and a keyword the editor does not know
    // changes nothing.
    struct Case {
        std::string script;
        int command;
        engine_error expected;
    } cases[] = {
        {"exit 0\n", EDIT_TRUST, GPGME_No_Error},
        {"exit 2\n", EDIT_TRUST, GPGME_Internal_GPG_Problem},
        {"status BAD_PASSPHRASE 1\nexit 0\n", EDIT_PASSWD, GPGME_Bad_Passphrase},
        {"status ALREADY_SIGNED 1\nexit 0\n", EDIT_SIGN, GPGME_Conflict},
        {"status ALREADY_SIGNED 1\nstatus BAD_PASSPHRASE 1\nexit 2\n", EDIT_SIGN, GPGME_Bad_Passphrase},
        // The engine changes passphrase and owner trust of expired keys, and
        // may report other keys' expiry on the way.
        {"status KEYEXPIRED 1797122367\nexit 0\n", EDIT_TRUST, GPGME_No_Error},
        {"status KEYEXPIRED 1797122367\nexit 0\n", EDIT_PASSWD, GPGME_No_Error},
        {"status KEYEXPIRED 1797122367\nexit 0\n", EDIT_ADDUID, GPGME_Invalid_Mode},
        {"status SIGEXPIRED deprecated\nexit 0\n", EDIT_SIGN, GPGME_Invalid_Mode},
        {"status KEYEXPIRED 1797122367\nexit 0\n", EDIT_DELKEY, GPGME_No_Error},
        {"status SIGEXPIRED x\nexit 0\n", EDIT_DELSIG, GPGME_No_Error},
        {"status KEYEXPIRED 1797122367\nexit 2\n", EDIT_DELKEY, GPGME_Internal_GPG_Problem},
        {"status GOOD_PASSPHRASE\nstatus NO_SUCH_KEYWORD x\nexit 0\n", EDIT_PASSWD, GPGME_No_Error},
    };
    for (const auto& c : cases) {
        FakeEngine fake(c.script);
        Edit e;
        edit_params_set_command(e.params, c.command);
        EXPECT_EQ(e.run(c.command, "bob@example.org"), c.expected) << c.script;
    }
    // Two BAD_PASSPHRASE lines count 2 and one ALREADY_SIGNED counts 1. KEYEXPIRED sets the flag
    // whatever its argument, even 0. The return value is Bad_Passphrase although the engine exits
    // 0.
    FakeEngine fake("status BAD_PASSPHRASE 1\nstatus BAD_PASSPHRASE 1\nstatus ALREADY_SIGNED 2\n"
                    "status KEYEXPIRED 0\nexit 0\n");
    Edit e;
    edit_params_set_command(e.params, EDIT_DELKEY);
    EXPECT_EQ(e.run(EDIT_DELKEY, "bob@example.org"), GPGME_Bad_Passphrase);
    const edit_result* r = e.result();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, RESULT_EDIT);
    EXPECT_EQ(r->bad_passphrase, 2);
    EXPECT_EQ(r->already_signed, 1);
    EXPECT_TRUE(r->key_expired);

    // The next run starts with a new result.
    FakeEngine clean("exit 0\n");
    // The same context runs again, and every counter and the expiry flag are back to zero because
    // a new result replaces the old one.
    EXPECT_EQ(e.run(EDIT_DELKEY, "bob@example.org"), GPGME_No_Error);
    ASSERT_NE(e.result(), nullptr);
    EXPECT_EQ(e.result()->bad_passphrase, 0);
    EXPECT_EQ(e.result()->already_signed, 0);
    EXPECT_FALSE(e.result()->key_expired);
}

TEST_F(EditFakeTest, KeyCreationLinesReachTheContext) {
    // The progress handler stores every call it receives, so the test can count how many PROGRESS
    // lines reached the context.
    struct Progress {
        std::vector<std::string> what;
        std::vector<int> types;
    } seen;
    // The handler's last two arguments are ignored. The type arrives as the character from the
    // PROGRESS line, here '+'.
    auto progress = [](void* value, const char* what, int type, long long, long long) {
        auto* s = static_cast<Progress*>(value);
        s->what.emplace_back(what);
        s->types.push_back(type);
    };
    // After the passphrase and algorithm prompts, two PROGRESS lines and a KEY_CREATED line
    // follow. Only the first PROGRESS line reaches the handler, and the fingerprint from
    // KEY_CREATED is stored in created_fpr.
    FakeEngine fake(prompts({{kHidden, "passphrase.enter"}, {kLine, "keygen.algo"}},
                            "status PROGRESS primegen + 0 0\nstatus PROGRESS primegen X 100 100\n"
                            "status KEY_CREATED S 0123456789ABCDEF0123456789ABCDEF01234567\nexit 0\n"));
    Edit e;
    ctx_set_progress_handler(e.ctx, progress, &seen);
    edit_params_set_addkey(e.params, 6, 1024, 0, "pw");
    ASSERT_EQ(e.run(EDIT_ADDKEY, "alice@example.org"), GPGME_No_Error);
    EXPECT_EQ(e.ctx->created_fpr, "0123456789ABCDEF0123456789ABCDEF01234567");
    ASSERT_EQ(seen.what.size(), 1u);
    EXPECT_EQ(seen.what[0], "primegen");
    EXPECT_EQ(seen.types[0], '+');
}

// --- against the real engine -------------------------------------------------

namespace {

// These tests run the real engine on the keys of a fresh TestAppDir and inspect the results
// through colon listings.
class EditRealTest : public ::testing::Test {
protected:
    // The colon listing of the keys matching the words.
    std::vector<std::string> list(std::initializer_list<const char*> words) {
        EngineRun run;
        run.begin();
        run.words({"--homedir", engine_home_dir().c_str(), "--with-colons", "--fixed-list-mode"});
        run.words(words);
        run.collect_colons();
        EXPECT_EQ(run.run(), GPGME_No_Error);
        return run.colons;
    }
    // The split keeps empty fields and always yields at least one field. For example, "a::b:"
    // gives {"a", "", "b", ""}, and an empty line gives {""}.
    static std::vector<std::string> fields(const std::string& line) {
        std::vector<std::string> out(1);
        for (char c : line) {
            if (c == ':')
                out.emplace_back();
            else
                out.back() += c;
        }
        return out;
    }
    // rfind with position 0 is a prefix test. The colon stops a type such as "sub" from matching a
    // longer record name with the same start.
    std::vector<std::string> lines_of(const std::vector<std::string>& listing, const char* type) {
        std::vector<std::string> out;
        for (const auto& l : listing)
            if (l.rfind(std::string(type) + ":", 0) == 0) out.push_back(l);
        return out;
    }
    // Unless exactly one pub line is listed, the result is a marker string that no expected value
    // equals. An index past the last field gives "".
    std::string pub_field(const char* key, size_t index) {
        auto pubs = lines_of(list({"-k", key}), "pub");
        if (pubs.size() != 1) return "<no single pub line>";
        auto f = fields(pubs[0]);
        return index < f.size() ? f[index] : "";
    }
    // The ninth field of the first fpr line is taken. An empty string means no such line was
    // listed.
    std::string fingerprint(const char* key) {
        for (const auto& l : list({"--fingerprint", "-k", key}))
            if (l.rfind("fpr:", 0) == 0) return fields(l)[9];
        return "";
    }
    // Signs some text with a fixed passphrase; the exit code.
    int sign_with(const char* user, const char* passphrase) {
        EngineRun run;
        ctx_set_passphrase(run.ctx, passphrase);
        run.begin();
        runner_add_fixed_passphrase(run.runner, run.ctx);
        run.words({"--homedir", engine_home_dir().c_str(), "-u", user, "--detach-sign"});
        run.input("text to sign\n");
        run.capture_output();
        EXPECT_EQ(run.run(), GPGME_No_Error);
        return run.exit_code();
    }
    TestAppDir app;
};

const char* const kAlice = "alice@example.org";
const char* const kBob = "bob@example.org";

}  // namespace

// Owner trust 3, 4 and 5 show up in field 8 as "m", "f" and "u". The last case goes back to 3, so
// lowering trust from ultimate is checked too. The key is named by its 40-character fingerprint.
TEST_F(EditRealTest, OwnerTrustIsSetAndReadBack) {
    const std::pair<int, const char*> cases[] = {{3, "m"}, {4, "f"}, {5, "u"}, {3, "m"}};
    const std::string bob_fpr = fingerprint(kBob);
    ASSERT_EQ(bob_fpr.size(), 40u);
    for (const auto& c : cases) {
        Edit e;
        ASSERT_EQ(edit_params_set_trust(e.params, c.first), GPGME_No_Error);
        ASSERT_EQ(e.run(EDIT_TRUST, bob_fpr.c_str()), GPGME_No_Error) << c.first;
        EXPECT_EQ(ctx_exit_code(e.ctx), 0);
        EXPECT_EQ(pub_field(kBob, 8), c.second) << c.first;
    }
}

// Field 8 is read before the run, and the run with trust 0 fails and leaves it as it was.
TEST_F(EditRealTest, TrustZeroClosesThePipeAndChangesNothing) {
    const std::string before = pub_field(kBob, 8);
    Edit e;
    edit_params_set_trust(e.params, 0);
    EXPECT_EQ(e.run(EDIT_TRUST, kBob), GPGME_General_Error);
    EXPECT_EQ(pub_field(kBob, 8), before);
}

// Success is shown by signing: the new passphrase signs (exit 0) and the old one no longer does.
TEST_F(EditRealTest, ChangedPassphraseSignsAndTheOldOneNoLonger) {
    Edit e;
    ASSERT_EQ(edit_params_set_passwd(e.params, testsupport::alice.passphrase, "alice-new-pass", 0),
              GPGME_No_Error);
    ASSERT_EQ(e.run(EDIT_PASSWD, kAlice), GPGME_No_Error);
    EXPECT_EQ(e.result()->bad_passphrase, 0);
    EXPECT_EQ(sign_with(kAlice, "alice-new-pass"), 0);
    EXPECT_NE(sign_with(kAlice, testsupport::alice.passphrase), 0);
}

// A wrong current passphrase leaves the key as it was, so the old passphrase still signs and the
// new one does not.
TEST_F(EditRealTest, WrongCurrentPassphraseIsABadPassphrase) {
    Edit e;
    edit_params_set_passwd(e.params, "not alice's", "alice-new-pass", 0);
    EXPECT_EQ(e.run(EDIT_PASSWD, kAlice), GPGME_Bad_Passphrase);
    EXPECT_GE(e.result()->bad_passphrase, 1);
    EXPECT_EQ(sign_with(kAlice, testsupport::alice.passphrase), 0);  // unchanged
    EXPECT_NE(sign_with(kAlice, "alice-new-pass"), 0);
}

// The bob key has no passphrase, so passwd with no current passphrase only answers the new one.
TEST_F(EditRealTest, UnprotectedKeyGetsItsFirstPassphrase) {
    Edit e;
    ASSERT_EQ(edit_params_set_passwd(e.params, nullptr, "bob-new-pass", 0), GPGME_No_Error);
    ASSERT_EQ(e.run(EDIT_PASSWD, kBob), GPGME_No_Error);
    EXPECT_EQ(sign_with(kBob, "bob-new-pass"), 0);
    EXPECT_NE(sign_with(kBob, "wrong"), 0);
}

// A current passphrase given for an unprotected key is never used. The key gets the new
// passphrase, and the supplied one does not sign.
TEST_F(EditRealTest, UnprotectedKeyGivenACurrentPassphraseGetsTheNewOne) {
    Edit e;
    ASSERT_EQ(edit_params_set_passwd(e.params, "thought-current", "bob-new-pass", 0), GPGME_No_Error);
    ASSERT_EQ(e.run(EDIT_PASSWD, kBob), GPGME_No_Error);
    EXPECT_EQ(sign_with(kBob, "bob-new-pass"), 0);
    EXPECT_NE(sign_with(kBob, "thought-current"), 0);
}

// Field 9 of each uid line holds the user ID text. Both texts are kept so that later steps can be
// checked against the original listing order.
TEST_F(EditRealTest, UserIdAddedMadePrimaryAndDeleted) {
    Edit add;
    ASSERT_EQ(edit_params_set_adduid(add.params, "Alice Second", "alice2@example.org", nullptr,
                                     testsupport::alice.passphrase),
              GPGME_No_Error);
    ASSERT_EQ(add.run(EDIT_ADDUID, kAlice), GPGME_No_Error);
    auto uids = lines_of(list({"-k", kAlice}), "uid");
    ASSERT_EQ(uids.size(), 2u);
    std::vector<std::string> texts;
    for (const auto& u : uids) texts.push_back(fields(u)[9]);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Alice Second <alice2@example.org>"), texts.end());

    // The listing's order is the editor's: make the second one primary.
    Edit primary;
    ASSERT_EQ(edit_params_set_primary(primary.params, 2, testsupport::alice.passphrase), GPGME_No_Error);
    ASSERT_EQ(primary.run(EDIT_PRIMARY, kAlice), GPGME_No_Error);
    uids = lines_of(list({"-k", kAlice}), "uid");
    ASSERT_EQ(uids.size(), 2u);
    // After primary, the user ID that was listed second now comes first, which shows that the
    // listing and the editor number user IDs the same way.
    EXPECT_EQ(fields(uids[0])[9], texts[1]);

    // Delete the one now listed second.
    Edit del;
    // Number 2 is now the old first user ID, so after the delete only texts[1] remains.
    ASSERT_EQ(edit_params_set_deluid(del.params, 2), GPGME_No_Error);
    ASSERT_EQ(del.run(EDIT_DELUID, kAlice), GPGME_No_Error);
    uids = lines_of(list({"-k", kAlice}), "uid");
    ASSERT_EQ(uids.size(), 1u);
    EXPECT_EQ(fields(uids[0])[9], texts[1]);
}

TEST_F(EditRealTest, SubkeyAddedGivenAnExpiryAndDeleted) {
    Edit add;
    ASSERT_EQ(edit_params_set_addkey(add.params, 6, 1024, 0, testsupport::alice.passphrase),
              GPGME_No_Error);  // 6: RSA (encrypt only)
    ASSERT_EQ(add.run(EDIT_ADDKEY, kAlice), GPGME_No_Error);
    auto subs = lines_of(list({"-k", kAlice}), "sub");
    ASSERT_EQ(subs.size(), 2u);
    // The new subkey is listed after the existing one. The test checks its length 1024, its
    // algorithm field "1" and its capability "e".
    EXPECT_EQ(fields(subs[1])[2], "1024");
    EXPECT_EQ(fields(subs[1])[3], "1");
    EXPECT_EQ(fields(subs[1])[11], "e");
    const std::string new_keyid = fields(subs[1])[4];

    Edit expire;
    // Key 2 is the new subkey, because the primary key is 0 and the older subkey is 1. A 30-day
    // expiry with no text is set on it.
    ASSERT_EQ(edit_params_set_expire(expire.params, 2, 30, nullptr, testsupport::alice.passphrase),
              GPGME_No_Error);
    ASSERT_EQ(expire.run(EDIT_EXPIRE, kAlice), GPGME_No_Error);
    subs = lines_of(list({"-k", kAlice}), "sub");
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_TRUE(fields(subs[0])[6].empty());
    const long created = std::atol(fields(subs[1])[5].c_str());
    const long expires = std::atol(fields(subs[1])[6].c_str());
    // The expiry must be 30 days after creation, which is 2592000 seconds, within one day of
    // tolerance.
    EXPECT_NEAR(expires - created, 30L * 86400, 86400);

    Edit del;
    // Deleting key 1 removes the older subkey, and the remaining sub line carries the new subkey's
    // key ID.
    ASSERT_EQ(edit_params_set_delkey(del.params, 1), GPGME_No_Error);
    ASSERT_EQ(del.run(EDIT_DELKEY, kAlice), GPGME_No_Error);
    subs = lines_of(list({"-k", kAlice}), "sub");
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(fields(subs[0])[4], new_keyid);
}

TEST_F(EditRealTest, PrimaryKeyExpiryFromText) {
    Edit e;
    ASSERT_EQ(edit_params_set_expire(e.params, 0, 0, "2y", testsupport::alice.passphrase),
              GPGME_No_Error);
    ASSERT_EQ(e.run(EDIT_EXPIRE, kAlice), GPGME_No_Error);
    // Field 6 of the pub line holds the expiry, which the text "2y" must have filled.
    EXPECT_FALSE(pub_field(kAlice, 6).empty());
}

TEST_F(EditRealTest, DisableAndEnable) {
    Edit off;
    edit_params_set_command(off.params, EDIT_DISABLE);
    ASSERT_EQ(off.run(EDIT_DISABLE, kBob), GPGME_No_Error);
    // Disabling adds 'D' to the capability field 11 of the pub line, and enabling removes it
    // again.
    EXPECT_NE(pub_field(kBob, 11).find('D'), std::string::npos);
    Edit on;
    edit_params_set_command(on.params, EDIT_ENABLE);
    ASSERT_EQ(on.run(EDIT_ENABLE, kBob), GPGME_No_Error);
    EXPECT_EQ(pub_field(kBob, 11).find('D'), std::string::npos);
}

TEST_F(EditRealTest, SignAndLocalSignByAnotherKey) {
    const std::string alice_keyid = pub_field(kAlice, 4);
    // The lambda collects the class field of every signature on bob made by alice's key ID, so an
    // empty list means alice has not signed.
    auto sigs_by_alice = [&] {
        std::vector<std::string> classes;
        for (const auto& l : lines_of(list({"--list-sigs", kBob}), "sig"))
            if (fields(l)[4] == alice_keyid) classes.push_back(fields(l)[10]);
        return classes;
    };
    // A wrong passphrase for the signing key.
    Edit bad;
    bad.ctx->local_user = kAlice;
    ASSERT_EQ(edit_params_set_sign(bad.params, EDIT_NRSIGN, 0, nullptr, nullptr, "wrong"), GPGME_No_Error);
    // A wrong passphrase for the signing key gives Bad_Passphrase, and no signature by alice
    // appears.
    EXPECT_EQ(bad.run(EDIT_NRSIGN, kBob), GPGME_Bad_Passphrase);
    EXPECT_TRUE(sigs_by_alice().empty());

    Edit sign;
    sign.ctx->local_user = kAlice;
    ASSERT_EQ(edit_params_set_sign(sign.params, EDIT_SIGN, 2, nullptr, "1y",
                                   testsupport::alice.passphrase),
              GPGME_No_Error);
    ASSERT_EQ(sign.run(EDIT_SIGN, kBob), GPGME_No_Error);
    auto classes = sigs_by_alice();
    ASSERT_EQ(classes.size(), 1u);
    // Level 2 with an exportable signature is listed as class "12x", and the "1y" expiry fills
    // field 6.
    EXPECT_EQ(classes[0], "12x");  // level 2
    for (const auto& l : lines_of(list({"--list-sigs", kBob}), "sig")) {
        if (fields(l)[4] == alice_keyid) {
            EXPECT_FALSE(fields(l)[6].empty());  // it expires
        }
    }

    // Signed already: a conflict.
    ASSERT_EQ(edit_params_set_sign(sign.params, EDIT_SIGN, 0, nullptr, nullptr,
                                   testsupport::alice.passphrase),
              GPGME_No_Error);
    EXPECT_EQ(sign.run(EDIT_SIGN, kBob), GPGME_Conflict);
    EXPECT_EQ(sign.result()->already_signed, 1);

    // Bob signs Alice locally (his key has no passphrase).
    Edit lsign;
    lsign.ctx->local_user = kBob;
    ASSERT_EQ(edit_params_set_sign(lsign.params, EDIT_LSIGN, 0, nullptr, nullptr, nullptr), GPGME_No_Error);
    ASSERT_EQ(lsign.run(EDIT_LSIGN, kAlice), GPGME_No_Error);
    const std::string bob_keyid = pub_field(kBob, 4);
    bool local = false;
    // Only the last signature by bob's key ID decides the flag. Class "10l" marks a local
    // signature at level 0.
    for (const auto& l : lines_of(list({"--list-sigs", kAlice}), "sig"))
        if (fields(l)[4] == bob_keyid) local = fields(l)[10] == "10l";
    EXPECT_TRUE(local);

}

// A single signature by alice is made first, so the delete can be checked by counting alice's
// signatures on bob.
TEST_F(EditRealTest, SignatureDeletedByItsPosition) {
    const std::string alice_keyid = pub_field(kAlice, 4);
    Edit sign;
    sign.ctx->local_user = kAlice;
    edit_params_set_sign(sign.params, EDIT_SIGN, 0, nullptr, nullptr, testsupport::alice.passphrase);
    ASSERT_EQ(sign.run(EDIT_SIGN, kBob), GPGME_No_Error);
    auto count_by_alice = [&] {
        int n = 0;
        for (const auto& l : lines_of(list({"--list-sigs", kBob}), "sig")) n += fields(l)[4] == alice_keyid;
        return n;
    };
    ASSERT_EQ(count_by_alice(), 1);
    // The engine asks about bob's self-signature first, then alice's.
    Edit del;
    // Number 2 is alice's signature in the engine's question order, so it is removed and bob's
    // self-signatures are kept.
    ASSERT_EQ(edit_params_set_delsig(del.params, 1, 2), GPGME_No_Error);
    ASSERT_EQ(del.run(EDIT_DELSIG, kBob), GPGME_No_Error);
    EXPECT_EQ(count_by_alice(), 0);
    EXPECT_EQ(lines_of(list({"--list-sigs", kBob}), "sig").size(), 2u);  // the self-signatures stay
}

TEST_F(EditRealTest, SignatureRevokedWhenOnlyItsMakerHasASecretKey) {
    // With bob's secret key present the engine first offers bob's own
    // self-signature; without it only alice's certification is offered.
    const std::string bob_fpr = fingerprint(kBob);
    {
        EngineRun run;
        run.begin();
        // Deleting bob's secret key with "--yes" runs without questions. From then on the revsig
        // questions offer only alice's certification, which number 1 selects.
        run.words({"--homedir", engine_home_dir().c_str(), "--yes", "--delete-secret-key", bob_fpr.c_str()});
        ASSERT_EQ(run.run(), GPGME_No_Error);
        ASSERT_EQ(run.exit_code(), 0);
    }
    const std::string alice_keyid = pub_field(kAlice, 4);
    Edit sign;
    sign.ctx->local_user = kAlice;
    edit_params_set_sign(sign.params, EDIT_SIGN, 0, nullptr, nullptr, testsupport::alice.passphrase);
    ASSERT_EQ(sign.run(EDIT_SIGN, kBob), GPGME_No_Error);

    Edit rev;
    ASSERT_EQ(edit_params_set_revsig(rev.params, 1, testsupport::alice.passphrase), GPGME_No_Error);
    ASSERT_EQ(rev.run(EDIT_REVSIG, kBob), GPGME_No_Error);
    bool revoked = false;
    // Revocation lines are of type rev. The test needs one made by alice with class "30x".
    for (const auto& l : lines_of(list({"--list-sigs", kBob}), "rev"))
        revoked = revoked || (fields(l)[4] == alice_keyid && fields(l)[10] == "30x");
    EXPECT_TRUE(revoked);
}

TEST_F(EditRealTest, SubkeyRevoked) {
    Edit e;
    ASSERT_EQ(edit_params_set_revkey(e.params, 1, 1, testsupport::alice.passphrase), GPGME_No_Error);
    ASSERT_EQ(e.run(EDIT_REVKEY, kAlice), GPGME_No_Error);
    auto subs = lines_of(list({"-k", kAlice}), "sub");
    ASSERT_EQ(subs.size(), 1u);
    // Revoking subkey 1 with reason 1 sets the validity field 1 of its sub line to "r".
    EXPECT_EQ(fields(subs[0])[1], "r");
}

TEST_F(EditRealTest, RevokerAddedAndAddedAgainIsAConflict) {
    const std::string bob_fpr = fingerprint(kBob);
    Edit e;
    // The revoker is given as bob's user ID, and the rvk line shows his full fingerprint in field
    // 9.
    ASSERT_EQ(edit_params_set_addrevoker(e.params, kBob, testsupport::alice.passphrase), GPGME_No_Error);
    ASSERT_EQ(e.run(EDIT_ADDREV, kAlice), GPGME_No_Error);
    auto rvk = lines_of(list({"-k", kAlice}), "rvk");
    ASSERT_EQ(rvk.size(), 1u);
    EXPECT_EQ(fields(rvk[0])[9], bob_fpr);

    // A second run with the same record finds bob already designated. It reports Conflict with one
    // already_signed, and the key still has exactly one rvk line.
    EXPECT_EQ(e.run(EDIT_ADDREV, kAlice), GPGME_Conflict);
    EXPECT_EQ(e.result()->already_signed, 1);
    EXPECT_EQ(lines_of(list({"-k", kAlice}), "rvk").size(), 1u);
}

TEST_F(EditRealTest, PhotoIdAdded) {
    testsupport::TempDir dir;
    // Enough of a JPEG for the engine, and over its 6144-byte size question.
    std::string jpeg("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    jpeg += std::string(7000, '\0');
    jpeg += "\xff\xd9";
    testsupport::write_file(dir.file("me.jpg"), jpeg);
    Edit e;
    ASSERT_EQ(edit_params_set_addphoto(e.params, dir.file("me.jpg").c_str(), testsupport::alice.passphrase),
              GPGME_No_Error);
    ASSERT_EQ(e.run(EDIT_ADDPHOTO, kAlice), GPGME_No_Error);
    // A photo ID is listed as a uat line, and exactly one must appear.
    EXPECT_EQ(lines_of(list({"-k", kAlice}), "uat").size(), 1u);
}

TEST_F(EditFakeTest, AnEngineThatKeepsAskingIsNotAnsweredForever) {
    // An empty new passphrase that may not be empty: the engine asks again
    // and again; the script stops and the edit fails.
    std::string script = "status NEED_PASSPHRASE 1 1 17 0\nstatus GET_HIDDEN passphrase.enter\nanswer\n"
                         "status NEED_PASSPHRASE_SYM 7 3 2\n";
    for (int i = 0; i < 8; ++i)
        script += "status GET_HIDDEN passphrase.enter\nanswer\nstatus GET_BOOL change_passwd.empty.okay\nanswer\n";
    FakeEngine fake(script + "exit 0\n");
    Edit e;
    // The new passphrase is empty and allow_empty is 0, so every empty-okay question is answered
    // "N" and the engine asks again.
    edit_params_set_passwd(e.params, "old", "", 0);
    EXPECT_EQ(e.run(EDIT_PASSWD, "bob@example.org"), GPGME_General_Error);
    const Words answers = fake.answers();
    // "old" is answered first, then four pairs of an empty passphrase and "N". The remaining eight
    // prompts read EOF, so 9 answers plus 8 EOFs make 17. The run fails although the engine exits
    // 0.
    ASSERT_EQ(answers.size(), 17u);
    EXPECT_EQ(Words(answers.begin(), answers.begin() + 4), (Words{"old", "", "N", ""}));
    EXPECT_EQ(answers[7], "");  // the fifth answer to passphrase.enter
    EXPECT_EQ(answers[8], "N");
    EXPECT_EQ(answers[9], "<EOF>");  // then no more
}
