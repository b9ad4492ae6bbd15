// The runner, the status and command streams and the wait loop, driven by
// the scripted fake engine.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app_paths.h"
#include "debug.h"
#include "engine_run.h"
#include "io.h"
#include "rungpg.h"
#include "test_support.h"
#include "util.h"
#include "wait.h"

using testsupport::Engine;
using testsupport::EngineRun;
using testsupport::FakeEngine;
using testsupport::TestAppDir;
using Words = std::vector<std::string>;

namespace {

// Fixture for the fake engine; TearDown puts back the select time-out and clock and clears
// GPG_AGENT_INFO, which one test sets, so none of it leaks into later tests.
class FakeEngineTest : public ::testing::Test {
protected:
    void SetUp() override { io_set_select_timeout(20); }
    void TearDown() override {
        io_set_select_timeout(1000);
        wait_set_clock(nullptr);
        unsetenv("GPG_AGENT_INFO");
    }
    // Returns the word after the first occurrence of option, or an empty string when the option is
    // absent or is the last word; used for fd numbers, which differ from run to run.
    std::string fd_word(const Words& w, const std::string& option) {
        for (size_t i = 0; i + 1 < w.size(); ++i)
            if (w[i] == option) return w[i + 1];
        return "";
    }
    TestAppDir app{Engine::Fake};
};

}  // namespace

// Without an options file the command line is exactly this list; the fd numbers are read back from
// argv since they are not known beforehand.
TEST_F(FakeEngineTest, CommandLineHeadWithoutOptionsFile) {
    unlink((app.encrypt_dir() + "/gpg.conf").c_str());
    // Released after the options file is removed, so the next run looks up the paths afresh.
    release_engine_paths();
    FakeEngine fake("exit 0\n");
    EngineRun run;
    run.begin();
    run.words({"--homedir", engine_home_dir().c_str(), "--version"});
    ASSERT_EQ(run.run(), GPGME_No_Error);
    const Words w = fake.last_argv();
    const Words expected{"gpg", "--batch", "--status-fd", fd_word(w, "--status-fd"), "--logger-fd",
                         fd_word(w, "--logger-fd"), "--no-tty", "--homedir", app.encrypt_dir(), "--version"};
    EXPECT_EQ(w, expected);
}

// With an agent set and a data object handed over with -1, the head gains the special file names,
// agent and options words, and the data is named by "-&" and its fd.
TEST_F(FakeEngineTest, OptionsFileAgentAndSpecialFileNames) {
    setenv("GPG_AGENT_INFO", "/tmp/S.gpg-agent:1:1", 1);
    FakeEngine fake("exit 0\n");
    EngineRun run;
    run.begin();
    engine_data* d = nullptr;
    data_new_from_mem(&d, "x", 1, false);
    data_set_mode(d, DATA_MODE_OUT);
    runner_add_arg(run.runner, "--");
    runner_add_data(run.runner, d, -1);
    ASSERT_EQ(run.run(), GPGME_No_Error);
    const Words w = fake.last_argv();
    // Six head words, then the status fd, logger fd and no-tty words (five), then "--" and the
    // data word: 6 + 5 + 2 = 13.
    ASSERT_EQ(w.size(), 13u);
    EXPECT_EQ(Words(w.begin(), w.begin() + 6),
              (Words{"gpg", "--enable-special-filenames", "--use-agent", "--options",
                     app.encrypt_dir() + "/gpg.conf", "--batch"}));
    EXPECT_EQ(w[11], "--");
    EXPECT_EQ(w[12].rfind("-&", 0), 0u);
    // The fd after "-&" must be above 2, so it is never standard input, output or error.
    EXPECT_GT(std::atoi(w[12].c_str() + 2), 2);
    data_release(d);
}

// Setting the dialogue drops --batch and puts --command-fd and its fd where it was called, between
// the home words and --clearsign.
TEST_F(FakeEngineTest, CommandHandlerReplacesBatchAndStandsWhereItWasSet) {
    FakeEngine fake("exit 0\n");
    EngineRun run;
    run.begin();
    run.words({"--homedir", engine_home_dir().c_str()});
    run.use_passphrase_dialogue();
    run.words({"--clearsign"});
    ASSERT_EQ(run.run(), GPGME_No_Error);
    const Words w = fake.last_argv();
    EXPECT_EQ(std::count(w.begin(), w.end(), "--batch"), 0);
    const Words tail(w.end() - 5, w.end());
    EXPECT_EQ(tail, (Words{"--homedir", app.encrypt_dir(), "--command-fd", fd_word(w, "--command-fd"),
                           "--clearsign"}));
}

TEST_F(FakeEngineTest, HostileValuesStaySingleWords) {
    FakeEngine fake("exit 0\n");
    EngineRun run;
    run.begin();
    // Each value, with its spaces, quotes, leading dash, line break or trailing space, must arrive
    // as one argv word, unchanged.
    const char* values[] = {"two words", "\"quoted\"", "-looks-like-an-option", "测试用户 007", "line\nbreak",
                            "trailing ", "a\\\"b"};
    for (const char* v : values) runner_add_arg(run.runner, v);
    runner_add_arg(run.runner, "");  // an empty value adds no word
    // A relative file name is made absolute with the current directory, so its leading dash cannot
    // be read as an option.
    runner_add_file(run.runner, "-dash file.txt");
    runner_add_file(run.runner, "-");
    // The two parts are joined into one word, "ABCDEF0123456789!".
    runner_add_arg_concat(run.runner, "ABCDEF0123456789", "!");
    // An option is split at the space into two words, "-z" and "0".
    runner_add_option(run.runner, "-z 0");
    ASSERT_EQ(run.run(), GPGME_No_Error);
    const Words w = fake.last_argv();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    Words expected(std::begin(values), std::end(values));
    expected.push_back(std::string(cwd) + "/-dash file.txt");
    expected.push_back("./-");  // a file named "-", never standard input
    expected.push_back("ABCDEF0123456789!");
    expected.push_back("-z");
    expected.push_back("0");
    // Only the end of argv is compared, since the head words vary with the setup.
    EXPECT_EQ(Words(w.end() - static_cast<long>(expected.size()), w.end()), expected);
}

// The fake writes raw bytes in pieces with a pause between them; a status line split across reads
// must be joined and reported once.
TEST_F(FakeEngineTest, StatusLinesSplitAcrossReadsArriveOnceAndWhole) {
    FakeEngine fake(
        "raw [GNUPG:] GOOD\n"
        "sleep 100\n"
        "raw SIG 1234ABCD Alice\\n[GNUPG:] goodsig x\\n[GNUPG:] NEWSIG\\n\n"
        "raw noise line\\n[GNUPG:] GOODSIG\\n[GNUPG:]  BADSIG lead\\n[GNUPG:] PLAINTEXT_LENGTH 12\\n\n"
        "raw [GNUPG:] PROGRESS incomplete-last-line\n"
        "exit 0\n");
    EngineRun run;
    run.begin();
    ASSERT_EQ(run.run(), GPGME_No_Error);
    // "GOOD" and "SIG 1234ABCD Alice" join into one GOODSIG with its arguments. The lower-case
    // goodsig, the line with two spaces before BADSIG, the noise and the NEWSIG line are not among
    // the reported lines, and the last line, which has no line end, yields nothing. STATUS_EOF
    // comes last.
    const std::vector<std::pair<int, std::string>> expected{
        {STATUS_GOODSIG, "1234ABCD Alice"}, {STATUS_GOODSIG, ""}, {STATUS_PLAINTEXT_LENGTH, "12"}, {STATUS_EOF, ""}};
    EXPECT_EQ(run.status, expected);
}

// The empty line and the line with no colons are dropped; the escaped \x3a is passed on as
// written, not decoded.
TEST_F(FakeEngineTest, ColonLinesArriveOneByOneThenTheEnd) {
    FakeEngine fake(
        "stdout pub:u:1024:1:AAAA:1:::u:::scESC:\n"
        "stdout \n"
        "stdout not a record\n"
        "stdout uid:u::::1::HASH::Alice \\x3a Test:\n"
        "exit 0\n");
    EngineRun run;
    run.begin();
    run.collect_colons();
    ASSERT_EQ(run.run(), GPGME_No_Error);
    EXPECT_EQ(run.colons, (Words{"pub:u:1024:1:AAAA:1:::u:::scESC:", "uid:u::::1::HASH::Alice \\x3a Test:"}));
    EXPECT_EQ(run.colon_ends, 1);
}

namespace {

// Records command prompts: queue holds the answers to give, asked keeps code and keyword of each
// prompt, released counts the calls with code 0, and current keeps the last answer alive.
struct Answers {
    std::vector<std::string> queue;
    std::vector<std::pair<int, std::string>> asked;
    int released = 0;
    std::string current;
};

// Code 0 is the release call after an answer; any other code is recorded and gets the next queued
// answer, or null once the queue is empty.
const char* scripted_answer(void* value, int code, const char* keyword) {
    auto* a = static_cast<Answers*>(value);
    if (code == 0) {
        a->released++;
        return nullptr;
    }
    a->asked.emplace_back(code, keyword);
    if (a->queue.empty()) return nullptr;
    // Copied into current because erase destroys the front string, and the returned pointer must
    // stay valid until the runner has sent it.
    a->current = a->queue.front();
    a->queue.erase(a->queue.begin());
    return a->current.c_str();
}

}  // namespace

// Four prompts are each answered on the command pipe: an empty answer is sent as an empty line and
// an answer of k_command_answer_max characters passes whole.
TEST_F(FakeEngineTest, PromptsAreAnsweredOnTheCommandPipe) {
    FakeEngine fake(
        "status GET_LINE keyedit.prompt\nanswer\n"
        "status GET_BOOL openfile.overwrite.okay\nanswer\n"
        "status GET_LINE openfile.askoutname\nanswer\n"
        "status GET_HIDDEN passphrase.enter\nanswer\n"
        "status GOT_IT\nexit 0\n");
    Answers a;
    a.queue = {"trust", "y\n", "", std::string(k_command_answer_max, 'p')};
    EngineRun run;
    run.begin();
    runner_set_command_handler(run.runner, scripted_answer, &a);
    ASSERT_EQ(run.run(), GPGME_No_Error);
    // "y\n" arrives as the single answer "y", so a line end that the answer already has is not
    // doubled.
    EXPECT_EQ(fake.answers(), (Words{"trust", "y", "", std::string(k_command_answer_max, 'p')}));
    EXPECT_EQ(a.asked.size(), 4u);
    EXPECT_EQ(a.asked[0], std::make_pair(int(STATUS_GET_LINE), std::string("keyedit.prompt")));
    EXPECT_EQ(a.asked[1], std::make_pair(int(STATUS_GET_BOOL), std::string("openfile.overwrite.okay")));
    // One release follows each of the four answers.
    EXPECT_EQ(a.released, 4);
    // Prompts are not status lines for the operation.
    EXPECT_EQ(run.status, (std::vector<std::pair<int, std::string>>{{STATUS_GOT_IT, ""}, {STATUS_EOF, ""}}));
}

// The engine would take the closed pipe as an empty answer (an empty
// passphrase, "no" to save) and end well: the run fails and the engine is
// ended instead.
TEST_F(FakeEngineTest, AnswerTheRunnerCannotSendFailsTheRun) {
    // An answer longer than k_command_answer_max, or one with a line break inside, cannot go as
    // one line: the run returns General_Error, the engine ends non-zero and GOT_IT is never
    // reported, while the release is still called once.
    for (const std::string& answer : {std::string(k_command_answer_max + 1, 'q'), std::string("two\nlines")}) {
        SCOPED_TRACE(answer.size());
        FakeEngine fake("status GET_HIDDEN passphrase.enter\nanswer\nstatus GOT_IT\nexit 0\n");
        Answers a;
        a.queue = {answer};
        EngineRun run;
        run.begin();
        runner_set_command_handler(run.runner, scripted_answer, &a);
        EXPECT_EQ(run.run(), GPGME_General_Error);
        EXPECT_NE(run.exit_code(), 0);
        EXPECT_EQ(a.released, 1);
        EXPECT_TRUE(std::find(run.status.begin(), run.status.end(), std::make_pair(int(STATUS_GOT_IT), std::string())) ==
                    run.status.end());
    }
}

TEST_F(FakeEngineTest, NoAnswerClosesTheCommandPipe) {
    // A null answer closes the command pipe; the fake records "<EOF>" and exits 2, which shows in
    // the exit code while the run itself still returns No_Error.
    FakeEngine fake("status GET_HIDDEN passphrase.enter\nanswer\nexit 2\n");
    Answers a;
    EngineRun run;
    run.begin();
    runner_set_command_handler(run.runner, scripted_answer, &a);
    ASSERT_EQ(run.run(), GPGME_No_Error);
    EXPECT_EQ(fake.answers(), Words{"<EOF>"});
    EXPECT_EQ(run.exit_code(), 2);
}

// The fixed passphrase goes through --passphrase-fd without a line end, and --batch stays, unlike
// with the command dialogue.
TEST_F(FakeEngineTest, FixedPassphraseIsSentWithoutLineEnd) {
    FakeEngine fake("passphrase\nexit 0\n");
    EngineRun run;
    ctx_set_passphrase(run.ctx, "fixed secret");
    run.begin();
    ASSERT_EQ(runner_add_fixed_passphrase(run.runner, run.ctx), GPGME_No_Error);
    ASSERT_EQ(run.run(), GPGME_No_Error);
    EXPECT_EQ(fake.answers(), Words{"fixed secret"});
    const Words w = fake.last_argv();
    EXPECT_EQ(std::count(w.begin(), w.end(), "--passphrase-fd"), 1);
    EXPECT_EQ(std::count(w.begin(), w.end(), "--batch"), 1);

    // With no passphrase set, adding it fails; ctx_op_fail then ends the operation begun above.
    ctx_set_passphrase(run.ctx, nullptr);
    run.begin();
    EXPECT_EQ(runner_add_fixed_passphrase(run.runner, run.ctx), GPGME_General_Error);
    ctx_op_fail(run.ctx, GPGME_General_Error);
}

// Logs at level 9 to a file; the hidden answer and the fixed passphrase must be replaced by the
// placeholder, while the plain GET_LINE answer "quit" appears as is.
TEST_F(FakeEngineTest, DebugLogNeverHoldsHiddenAnswers) {
    testsupport::TempDir dir;
    setenv("GPGME_DEBUG", ("9:" + dir.file("log")).c_str(), 1);
    debug_reset();
    FakeEngine fake(
        "status GET_HIDDEN passphrase.enter\nanswer\n"
        "status GET_LINE keyedit.prompt\nanswer\nexit 0\n");
    Answers a;
    a.queue = {"s3cret-Pass", "quit"};
    {
        // Scoped so the run is finished and released before logging is turned off and the log is
        // read.
        EngineRun run;
        ctx_set_passphrase(run.ctx, "fixed-S3cret");
        run.begin();
        runner_set_command_handler(run.runner, scripted_answer, &a);
        runner_add_fixed_passphrase(run.runner, run.ctx);
        ASSERT_EQ(run.run(), GPGME_No_Error);
    }
    unsetenv("GPGME_DEBUG");
    debug_reset();
    const std::string log = testsupport::read_file(dir.file("log"));
    EXPECT_NE(log.find(log_secret_placeholder), std::string::npos);
    EXPECT_NE(log.find("quit"), std::string::npos);
    // The two searches cover both secrets, "s3cret-Pass" and "fixed-S3cret", in any part of the
    // log.
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("S3cret"), std::string::npos);
}

// Exit codes are passed on unchanged, and each run leaves the context not pending.
TEST_F(FakeEngineTest, ExitCodesAreReported) {
    for (int code : {0, 1, 2, 77}) {
        FakeEngine fake("exit " + std::to_string(code) + "\n");
        EngineRun run;
        run.begin();
        ASSERT_EQ(run.run(), GPGME_No_Error);
        EXPECT_EQ(run.exit_code(), code);
        EXPECT_FALSE(run.ctx->pending);
    }
}

// With the fast clock a time-out of 30 ends the hanging engine; its code must be neither 0 nor the
// still-active marker.
TEST_F(FakeEngineTest, SilentEngineIsKilledAfterItsTimeOut) {
    wait_set_clock(testsupport::fast_clock);
    FakeEngine fake("hang\n");
    EngineRun run;
    ctx_set_timeout(run.ctx, true, 30);
    run.begin();
    ASSERT_EQ(run.run(), GPGME_No_Error);
    EXPECT_NE(run.exit_code(), 0);  // a killed engine never passes as success
    EXPECT_NE(run.exit_code(), process_still_active);
}

// The time-out counts from the start: steady progress lines do not restart it, so the engine is
// ended before all 60 lines arrive.
TEST_F(FakeEngineTest, TimeOutIsNotRestartedByLaterActivity) {
    wait_set_clock(testsupport::fast_clock);
    std::string script = "sleep 50\n";
    for (int i = 0; i < 60; ++i) script += "status PROGRESS x ? " + std::to_string(i) + " 60\nsleep 50\n";
    script += "exit 0\n";
    FakeEngine fake(script);
    EngineRun run;
    ctx_set_timeout(run.ctx, true, 60);
    run.begin();
    ASSERT_EQ(run.run(), GPGME_No_Error);
    EXPECT_NE(run.exit_code(), 0);
    EXPECT_LT(run.status.size(), 60u);
}

// An idle time-out restarts with each line, so the talking script completes with all 60 progress
// lines, while the silent one is ended with timed_out set and no progress at all.
TEST_F(FakeEngineTest, IdleTimeOutRestartsWithEveryLineButEndsASilentEngine) {
    wait_set_clock(testsupport::fast_clock);
    std::string script = "sleep 50\n";
    for (int i = 0; i < 60; ++i) script += "status PROGRESS x ? " + std::to_string(i) + " 60\nsleep 50\n";
    script += "exit 0\n";
    for (const auto& [engine, talks] : {std::pair{script, true}, std::pair{std::string("hang\n"), false}}) {
        SCOPED_TRACE(talks);
        FakeEngine fake(engine);
        EngineRun run;
        ctx_set_idle_timeout(run.ctx, 60);
        run.begin();
        ASSERT_EQ(run.run(), GPGME_No_Error);
        EXPECT_EQ(run.ctx->timed_out, !talks);
        EXPECT_EQ(run.exit_code() == 0, talks);
        const auto progress = std::count_if(run.status.begin(), run.status.end(),
                                            [](const auto& line) { return line.first == STATUS_PROGRESS; });
        EXPECT_EQ(progress, talks ? 60 : 0);
    }
}

// The user takes 60 fast seconds, twice the time-out of 30, yet the run succeeds because time at a
// prompt is not counted.
TEST_F(FakeEngineTest, TimeOutDoesNotCountTheUsersTimeAtAPrompt) {
    wait_set_clock(testsupport::fast_clock);
    // Idle first, so the clock is running when the prompt comes.
    FakeEngine fake("sleep 100\nstatus GET_HIDDEN passphrase.enter\nanswer\nstatus GOT_IT\n"
                    "sleep 50\nstatus BEGIN_STREAM\nexit 0\n");
    EngineRun run;
    ctx_set_timeout(run.ctx, true, 30);
    // The user takes 60 (fast) seconds to type.
    ctx_set_passphrase_handler(
        run.ctx,
        [](void*, const char* description, passphrase_state*) -> const char* {
            // Sleeps only for a prompt, not for the release call, which has a null description.
            if (description) std::this_thread::sleep_for(std::chrono::milliseconds(600));
            return "typed";
        },
        nullptr);
    run.begin();
    run.use_passphrase_dialogue();
    ASSERT_EQ(run.run(), GPGME_No_Error);
    EXPECT_FALSE(run.ctx->timed_out);
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_EQ(fake.answers(), (Words{"typed"}));
}

// The fake repeats the same PROGRESS line; output that shows no progress does not keep a run with
// a time-out of 3 alive.
TEST_F(FakeEngineTest, TalkingWithoutProgressStillTimesOut) {
    wait_set_clock(testsupport::fast_clock);
    FakeEngine fake("chatter PROGRESS x ? 1 2\n");
    EngineRun run;
    ctx_set_timeout(run.ctx, true, 3);
    run.begin();
    run.run();
    EXPECT_TRUE(run.ctx->timed_out);
    EXPECT_NE(run.exit_code(), 0);
    EXPECT_NE(run.exit_code(), process_still_active);
}

// A prompt asked again and again is answered three times in a row at most;
// prompts that the engine moves on between, or that get new answers, are
// answered every time.
TEST_F(FakeEngineTest, RepeatedPromptsAreNotAnsweredForever) {
    // Each case gives a script, the answers (the last repeated), how many answers must be sent and
    // whether the run must fail.
    struct Case {
        const char* name;
        std::string script;
        std::vector<const char*> answers;  // given in turn, the last one repeated
        size_t answered;
        bool fails;
    };
    // After each answer the engine reports GOT_IT and BAD_PASSPHRASE, so it moved on and the next
    // identical prompt is answered again; four in a row all get answers.
    const std::string retry = "status GET_HIDDEN passphrase.enter\nanswer\nstatus GOT_IT\nstatus BAD_PASSPHRASE 1\n";
    const std::string select = "status GET_LINE keyedit.prompt\nanswer\nstatus GOT_IT\n";
    // The same prompt with the same answer forever stops after 3 answers and fails; retries after
    // a bad passphrase get all 4; new answers each time get all 5.
    const Case cases[] = {
        {"same line forever", "ask-forever GET_LINE detached_signature.filename\n", {"b.txt"}, 3, true},
        {"hidden forever", "ask-forever GET_HIDDEN passphrase.enter\n", {"pw"}, 3, true},
        {"retries after bad passphrase", retry + retry + retry + retry + "exit 0\n", {"pw"}, 4, false},
        {"new answers each time", select + select + select + select + select + "exit 0\n",
         {"uid 1", "uid 2", "key 1", "key 2", "save"}, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine fake(c.script);
        EngineRun run;
        struct Answers {
            std::vector<const char*> list;
            size_t next = 0;
        } given{c.answers};
        run.begin();
        runner_set_command_handler(
            run.runner,
            [](void* v, int code, const char*) -> const char* {
                auto* a = static_cast<Answers*>(v);
                if (!code) return nullptr;
                // The index is clamped to the last answer: with one answer every call returns
                // list[0].
                const char* answer = a->list[std::min(a->next, a->list.size() - 1)];
                ++a->next;
                return answer;
            },
            &given);
        const engine_error err = run.run();
        Words answers = fake.answers();
        // "<EOF>" marks the closed command pipe, not an answer, so it is removed before counting.
        answers.erase(std::remove(answers.begin(), answers.end(), "<EOF>"), answers.end());
        EXPECT_EQ(answers.size(), c.answered);
        // next counts the handler calls with a non-zero code, so equality shows each answer the
        // runner asked for was also sent.
        EXPECT_EQ(given.next, c.answered);
        if (c.fails)
            EXPECT_NE(err, GPGME_No_Error);
        else
            EXPECT_EQ(err, GPGME_No_Error);
    }
}

// fork-hold leaves a child holding a pipe after the engine exits; the loop must end on the
// engine's exit instead of waiting for the pipe to close.
TEST_F(FakeEngineTest, EngineThatExitsWhileItsChildHoldsAPipeEnds) {
    FakeEngine fake("status BEGIN_STREAM\nfork-hold 60\nexit 0\n");
    EngineRun run;
    run.begin();
    ASSERT_EQ(run.run(), GPGME_No_Error);
    EXPECT_EQ(run.exit_code(), 0);
    const int holder = fake.hold_pid();
    ASSERT_GT(holder, 0);
    EXPECT_EQ(kill(holder, 0), 0);  // the loop did not wait for the child
    // The child is still alive after the run, so it is killed here.
    kill(holder, SIGKILL);
}

TEST_F(FakeEngineTest, ReleasedRunnerIsEndedByTheReaper) {
    // Static so the lambda without captures can serve as a plain function pointer for the clock.
    static double now = 0;
    now = 1000;
    wait_set_clock([] { return now; });
    FakeEngine fake("ignore-term\nhang\n");
    EngineRun run;
    run.begin();
    ASSERT_EQ(ctx_op_spawn(run.ctx), GPGME_No_Error);
    const pid_t pid = runner_process(run.runner);
    // The released runner is handed to the reaper: at 1000 nothing happens yet, at 1002 it sends
    // SIGTERM and at 1008 SIGKILL to an engine that ignores SIGTERM.
    ctx_op_fail(run.ctx, GPGME_Canceled);  // releases the runner without waiting
    ASSERT_EQ(reaper_count(), 1u);
    reaper_pass();
    EXPECT_EQ(kill(pid, 0), 0);  // not yet: it gets a second
    now += 2;
    reaper_pass();               // SIGTERM, which this engine ignores
    now += 6;
    reaper_pass();               // SIGKILL
    // Polls up to 200 times, 5 ms apart, until the killed engine is collected and the count drops
    // to 0.
    for (int i = 0; i < 200 && reaper_count(); ++i) {
        usleep(5000);
        reaper_pass();
    }
    EXPECT_EQ(reaper_count(), 0u);
}

// The engine closes its input with most of the 16 MiB unsent; the run still succeeds, and the
// result is judged by the exit code, 0 or 2, alone.
TEST_F(FakeEngineTest, InputTheEngineStopsReadingIsJudgedByItsExitCode) {
    const std::string big(16 << 20, 'd');
    for (int code : {0, 2}) {
        FakeEngine fake("close-stdin\nsleep 50\nexit " + std::to_string(code) + "\n");
        EngineRun run;
        run.begin();
        run.input(big);
        EXPECT_EQ(run.run(), GPGME_No_Error);
        EXPECT_EQ(run.exit_code(), code);
    }
}

TEST_F(FakeEngineTest, LoggerIsDrainedAndCollectedOnRequest) {
    // The 300000 logger bytes must be read even when not kept; with collection on, the log holds
    // them plus "gpg: done\n", 10 more bytes.
    FakeEngine fake("logger-bytes 300000\nlogger gpg: done\nexit 0\n");
    EngineRun run;
    run.begin();
    ASSERT_EQ(run.run(), GPGME_No_Error);  // an unread logger pipe would block the engine
    EXPECT_EQ(ctx_get_log(run.ctx), nullptr);

    ctx_set_option(run.ctx, CTX_OPT_COLLECT_LOG, 1);
    run.begin();
    ASSERT_EQ(run.run(), GPGME_No_Error);
    char* log = ctx_get_log(run.ctx);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(std::string(log).size(), 300000u + 10);
    std::free(log);
}

TEST_F(FakeEngineTest, LargeOutputAndInputThroughCallbackData) {
    // cat echoes its input; 16 MiB fed by the callback in pieces of at most 7777 bytes must come
    // back in full, all 'c'.
    FakeEngine fake("cat\nexit 0\n");
    struct Source {
        size_t left = 16 << 20;
    } src;
    auto produce = [](void* v, char* buf, size_t len, size_t* nread) {
        auto* s = static_cast<Source*>(v);
        if (!s->left) return 1;
        const size_t n = std::min({len, s->left, size_t(7777)});
        memset(buf, 'c', n);
        s->left -= n;
        *nread = n;
        return 0;
    };
    EngineRun run;
    run.begin();
    engine_data* in = nullptr;
    data_new_with_read_cb(&in, produce, &src);
    runner_add_data(run.runner, in, 0);
    run.capture_output();
    ASSERT_EQ(run.run(), GPGME_No_Error);
    EXPECT_EQ(run.out->len, size_t(16 << 20));
    EXPECT_EQ(run.output().find_first_not_of('c'), std::string::npos);
    data_release(in);
}

// A second begin on a begun context is refused as busy; spawning without the program gives
// Exec_Error and leaves the context not pending and with no runner.
TEST_F(FakeEngineTest, MissingProgramIsAnExecErrorAndBusyContextsRefuse) {
    unlink((app.encrypt_dir() + "/gpg").c_str());
    EngineRun run;
    run.begin();
    engine_process* second = nullptr;
    EXPECT_EQ(ctx_op_begin(run.ctx, &second), GPGME_Busy);
    EXPECT_EQ(ctx_op_spawn(run.ctx), GPGME_Exec_Error);
    EXPECT_FALSE(run.ctx->pending);
    EXPECT_EQ(run.ctx->runner, nullptr);
}

// Data with content in INOUT mode gives Invalid_Mode and empty data in OUT mode gives
// Invalid_Type; either way the context is left not pending.
TEST_F(FakeEngineTest, DataObjectsInTheWrongModeAreRefused) {
    FakeEngine fake("exit 0\n");
    struct Case {
        int mode;
        bool content;
        engine_error expected;
    } cases[] = {{DATA_MODE_INOUT, true, GPGME_Invalid_Mode}, {DATA_MODE_OUT, false, GPGME_Invalid_Type}};
    for (const auto& c : cases) {
        EngineRun run;
        run.begin();
        engine_data* d = nullptr;
        if (c.content)
            data_new_from_mem(&d, "x", 1, true);
        else
            data_new(&d);
        data_set_mode(d, c.mode);
        runner_add_data(run.runner, d, 0);
        EXPECT_EQ(run.run(), c.expected);
        EXPECT_FALSE(run.ctx->pending);
        data_release(d);
    }
}

// Two threads each run a fake; each sees only its own status lines in order and exit code 3, so no
// status state is shared between runs.
TEST_F(FakeEngineTest, OperationsOnTwoThreadsEachSeeTheirOwnEngine) {
    FakeEngine fake("status GOODSIG first\nsleep 100\nstatus GOODSIG second\nexit 3\n");
    EngineRun a, b;
    engine_error ea = GPGME_General_Error, eb = GPGME_General_Error;
    std::thread ta([&] {
        a.begin();
        ea = a.run();
    });
    std::thread tb([&] {
        b.begin();
        eb = b.run();
    });
    ta.join();
    tb.join();
    const std::vector<std::pair<int, std::string>> expected{
        {STATUS_GOODSIG, "first"}, {STATUS_GOODSIG, "second"}, {STATUS_EOF, ""}};
    for (EngineRun* run : {&a, &b}) {
        EXPECT_EQ(run->status, expected);
        EXPECT_EQ(run->exit_code(), 3);
    }
    EXPECT_EQ(ea, GPGME_No_Error);
    EXPECT_EQ(eb, GPGME_No_Error);
}
