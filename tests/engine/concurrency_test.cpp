// The bridge used from several threads: cancel, abandoned listings, the
// wait queue, the sweep beside live work, and a stress run of mixed
// operations on four threads.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "context.h"
#include "data.h"
#include "decrypt.h"
#include "encrypt.h"
#include "engine_run.h"
#include "export.h"
#include "install_check.h"
#include "io.h"
#include "keylist.h"
#include "rungpg.h"
#include "status.h"
#include "test_support.h"
#include "util.h"
#include "wait.h"

using testsupport::Engine;
using testsupport::EngineRun;
using testsupport::FakeEngine;
using testsupport::TempDir;
using testsupport::TestAppDir;
using testsupport::data_of;
using testsupport::empty_data;
using testsupport::file_exists;
using testsupport::files_in;
using testsupport::read_file;
using testsupport::text_of;
using testsupport::write_file;
using clock_type = std::chrono::steady_clock;

namespace {

// Counts the entries of /proc/self/fd, including "." and ".." and the descriptor opendir holds, so
// a count is only meaningful beside another made the same way; it is 0 when /proc cannot be
// opened.
size_t open_descriptors() {
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++n;
        closedir(dir);
    }
    return n;
}

// Every engine the bridge started has been reaped: no zombie, none running.
bool no_engine_left() { return process_list_running().empty(); }

// True when the child ends (without reaping it) within ms.
bool ended_within(pid_t pid, int ms) {
    // Polls every 10 ms. WNOWAIT leaves the child unreaped so the bridge under test can still
    // collect it, and WNOHANG returns at once with si_pid 0 while the child runs. For example, ms
    // 300 gives 30 polls.
    for (int waited = 0; waited < ms; waited += 10) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits until the child has set SIGTERM aside (its script has started).
bool await_sigterm_ignored(pid_t pid) {
    // Reads the SigIgn mask from /proc/<pid>/status, where bit n-1 stands for signal n. It tries
    // up to 1000 times, 5 ms apart; an unreadable file just counts as a failed try.
    for (int tries = 0; tries < 1000; ++tries) {
        std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
        char line[256];
        unsigned long long ignored = 0;
        while (f && std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "SigIgn: %llx", &ignored) == 1) break;
        if (f) std::fclose(f);
        if (ignored & (1ULL << (SIGTERM - 1))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Makes the next process of this pid namespace get pid (root only).
bool hand_out_pid_next(pid_t pid) {
    // Writing pid-1 to ns_last_pid makes the kernel hand out pid next, unless something else forks
    // first. Only root may write the file, so failing to open it means pids cannot be steered.
    FILE* f = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
    if (!f) return false;
    const bool ok = std::fprintf(f, "%d", static_cast<int>(pid) - 1) > 0;
    return std::fclose(f) == 0 && ok;
}

// Two colon records of two keys, so the first key is complete once the
// second one starts.
std::string two_keys_then(const std::string& rest) {
    // The lines are stdout records of the fake engine's script. rest decides what the engine does
    // after the second pub record, for example "hang\n" keeps it running with the second key
    // unfinished.
    return "stdout pub:u:1024:1:AAAAAAAAAAAAAAAA:1:::u:::scESC:\n"
           "stdout fpr:::::::::AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA:\n"
           "stdout uid:u::::1::A::First <a@example.org>:\n"
           "stdout pub:u:1024:1:BBBBBBBBBBBBBBBB:1:::u:::scESC:\n"
           "stdout fpr:::::::::BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB:\n" +
           rest;
}

// Calls ctx_cancel from another thread after a pause; remembers when.
class Canceller {
public:
    // at_ is declared before thread_, so it exists before the thread that writes it starts;
    // since() joins first, so reading at_ afterwards does not race with that write.
    Canceller(engine_ctx* ctx, int after_ms)
        : thread_([this, ctx, after_ms] {
              std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
              at_ = clock_type::now();
              ctx_cancel(ctx);
          }) {}
    // Joining in the destructor keeps the thread from outliving ctx when an assertion returns from
    // a test early.
    ~Canceller() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // Time from the cancel to now.
    std::chrono::milliseconds since() {
        join();
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - at_);
    }

private:
    clock_type::time_point at_;
    std::thread thread_;
};

class FakeThreads : public ::testing::Test {
protected:
    // Without the wake-up a cancel would wait for this long readiness wait.
    void SetUp() override { io_set_select_timeout(60000); }
    // Puts the readiness wait back to 1000 ms after each test.
    void TearDown() override { io_set_select_timeout(1000); }
    TestAppDir app{Engine::Fake};
};

}  // namespace

// Each script stalls the engine in a different way. The cancel fires 100 ms after the spawn, and
// the wait must return GPGME_Canceled less than a second later, with the engine reaped and the
// context no longer pending.
TEST_F(FakeThreads, CancelEndsTheEngineAndTheOperationWithinASecond) {
    const char* scripts[] = {
        "hang\n",                            // silent
        "ignore-term\nhang\n",               // needs the SIGKILL after the grace
        "chatter PROGRESS x ? 1 2\n",        // keeps writing
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        FakeEngine fake(script);
        EngineRun run;
        run.begin();
        ASSERT_EQ(ctx_op_spawn(run.ctx), GPGME_No_Error);
        Canceller cancel(run.ctx, 100);
        EXPECT_EQ(ctx_op_wait(run.ctx), GPGME_Canceled);
        EXPECT_LT(cancel.since(), std::chrono::milliseconds(1000));
        EXPECT_FALSE(run.ctx->pending);
        EXPECT_NE(run.exit_code(), 0);
        EXPECT_TRUE(no_engine_left());
    }
}

TEST_F(FakeThreads, CancelledListingEndsAndTheContextListsAgain) {
    engine_ctx* ctx = nullptr;
    ASSERT_EQ(ctx_new(&ctx), GPGME_No_Error);
    {
        FakeEngine fake(two_keys_then("hang\n"));
        ASSERT_EQ(keylist_start(ctx, "", 0), GPGME_No_Error);
        engine_key* key = nullptr;
        ASSERT_EQ(keylist_next(ctx, &key), GPGME_No_Error);
        key_release(key);
        Canceller cancel(ctx, 100);
        // keylist_next blocks on the hanging engine until the cancel arrives. It returns no key
        // and ends the listing, so a further call reports GPGME_No_Request.
        EXPECT_EQ(keylist_next(ctx, &key), GPGME_Canceled);
        EXPECT_LT(cancel.since(), std::chrono::milliseconds(1000));
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(keylist_next(ctx, &key), GPGME_No_Request);
        EXPECT_TRUE(no_engine_left());
    }
    // A new listing on the same context must not inherit the earlier cancel; both keys arrive, and
    // the loop stops at the first result that is not success.
    FakeEngine fake(two_keys_then("exit 0\n"));
    ASSERT_EQ(keylist_start(ctx, "", 0), GPGME_No_Error);
    int keys = 0;
    engine_key* key = nullptr;
    while (keylist_next(ctx, &key) == GPGME_No_Error) {
        ++keys;
        key_release(key);
    }
    EXPECT_EQ(keys, 2);
    ctx_release(ctx);
}

// The secret export's check lists on a context of its own; a cancel made
// meanwhile must still stop the export that would follow.
TEST_F(FakeThreads, CancelDuringTheSecretExportCheckRunsNoExport) {
    // The check's --list-secret-keys run sleeps 500 ms, so the cancel at 100 ms lands inside it;
    // only a later --export-secret-keys run would write SECRET.
    FakeEngine fake("when-arg --list-secret-keys\n"
                    "stdout sec::1024:17:AAAAAAAAAAAAAAAA:1::::::::::\n"
                    "sleep 500\nexit 0\n"
                    "when-arg --export-secret-keys\nstdout SECRET\nexit 0\n");
    engine_ctx* ctx = nullptr;
    ASSERT_EQ(ctx_new(&ctx), GPGME_No_Error);
    ctx_set_option(ctx, CTX_OPT_EXPORT_SECRET, 1);
    recipient_list* names = nullptr;
    recipients_new(&names);
    recipients_add(names, "AAAAAAAAAAAAAAAA");
    engine_data* out = empty_data();
    {
        Canceller cancel(ctx, 100);
        EXPECT_EQ(op_export(ctx, names, out), GPGME_Canceled);
    }
    EXPECT_EQ(text_of(out), "");
    // runs() records each engine start; a single run means the export's engine was never started.
    EXPECT_EQ(fake.runs().size(), 1u);  // the listing only
    EXPECT_TRUE(no_engine_left());
    data_release(out);
    recipients_release(names);
    ctx_release(ctx);
}

// A cancel while the context is idle returns success and is not kept for the next operation, which
// ends normally. A null context is refused with GPGME_Invalid_Value.
TEST_F(FakeThreads, CancelWhileNoOperationRunsIsForgotten) {
    FakeEngine fake("status BEGIN_STREAM\nexit 0\n");
    EngineRun run;
    EXPECT_EQ(ctx_cancel(run.ctx), GPGME_No_Error);
    run.begin();
    EXPECT_EQ(run.run(), GPGME_No_Error);
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_EQ(ctx_cancel(nullptr), GPGME_Invalid_Value);
}

// Each way of leaving a listing unread ends its engine at once and leaves
// the context ready for more.
TEST_F(FakeThreads, AbandonedListingEndsItsEngine) {
    // There are three ways to abandon a listing: keylist_end, beginning another operation on the
    // same context, and releasing the context.
    enum class leave { keylist_end, new_operation, release };
    for (leave how : {leave::keylist_end, leave::new_operation, leave::release}) {
        SCOPED_TRACE(static_cast<int>(how));
        FakeEngine fake(two_keys_then("hang\n"));
        engine_ctx* ctx = nullptr;
        ASSERT_EQ(ctx_new(&ctx), GPGME_No_Error);
        ASSERT_EQ(keylist_start(ctx, "", 0), GPGME_No_Error);
        engine_key* key = nullptr;
        ASSERT_EQ(keylist_next(ctx, &key), GPGME_No_Error);
        key_release(key);
        switch (how) {
        case leave::keylist_end:
            EXPECT_EQ(keylist_end(ctx), GPGME_No_Error);
            EXPECT_FALSE(ctx->pending);
            EXPECT_EQ(keylist_next(ctx, &key), GPGME_No_Request);
            break;
        case leave::new_operation: {
            engine_process* runner = nullptr;
            // Beginning a new operation on the context must end the unread listing first;
            // ctx_op_fail then closes the begun operation again with no error.
            EXPECT_EQ(ctx_op_begin(ctx, &runner), GPGME_No_Error);
            ctx_op_fail(ctx, GPGME_No_Error);
            break;
        }
        case leave::release:
            ctx_release(ctx);
            // Setting ctx to null makes the ctx_release after the switch receive null in this
            // case.
            ctx = nullptr;
            break;
        }
        EXPECT_TRUE(no_engine_left());
        // An empty reaper shows the engine was reaped at once rather than handed over to be
        // collected later.
        EXPECT_EQ(reaper_count(), 0u);
        ctx_release(ctx);
    }
}

TEST_F(FakeThreads, FinishedRunLeavesTheWaitQueue) {
    FakeEngine fake("status BEGIN_STREAM\nexit 0\n");
    // The runner lives until run is destroyed, so empty queues here show that the finished run
    // removed itself from them.
    EngineRun run;  // keeps its runner after the run
    run.begin();
    ASSERT_EQ(run.run(), GPGME_No_Error);
    EXPECT_EQ(wait_process_count(), 0u);
    EXPECT_EQ(wait_fd_count(), 0u);
}

TEST_F(FakeThreads, SweepLeavesAnOperationOfAnotherThreadAlone) {
    // A 20 ms readiness wait and a 50 ms sweep wait keep the sweep short beside the 400 ms sleep
    // of the engine in the other thread.
    io_set_select_timeout(20);
    SetSweepWaitMs(50);
    FakeEngine fake("sleep 400\nstatus BEGIN_STREAM\nexit 0\n");
    std::atomic<bool> spawned{false};
    engine_error result = GPGME_General_Error;
    int exit_code = -1;
    std::thread batch([&] {
        EngineRun run;
        run.begin();
        if (ctx_op_spawn(run.ctx) == GPGME_No_Error) spawned = true;
        result = ctx_op_wait(run.ctx);
        exit_code = run.exit_code();
    });
    while (!spawned) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(SweepEngineProcesses());
    batch.join();
    SetSweepWaitMs(1000);
    EXPECT_EQ(result, GPGME_No_Error);
    EXPECT_EQ(exit_code, 0);
}

TEST_F(FakeThreads, CancelAgainWithinTheGraceChangesNothing) {
    FakeEngine fake("ignore-term\nhang\n");
    EngineRun run;
    run.begin();
    ASSERT_EQ(ctx_op_spawn(run.ctx), GPGME_No_Error);
    const pid_t pid = runner_process(run.runner);
    // Cancelling before the fake ignores SIGTERM could end the engine outright, and the grace
    // period would never be exercised.
    ASSERT_TRUE(await_sigterm_ignored(pid));
    // The user presses the button three times; no wait loop runs yet, so
    // nothing but the cancels could end the engine.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ctx_cancel(run.ctx), GPGME_No_Error);
    // The engine still being alive after 300 ms shows that the cancels sent only the SIGTERM it
    // ignores, and that repeating the cancel did not cut the grace short.
    EXPECT_FALSE(ended_within(pid, 300)) << "a repeated cancel sent SIGKILL";
    // The grace timer of the wait loop ends it.
    EXPECT_EQ(ctx_op_wait(run.ctx), GPGME_Canceled);
    EXPECT_TRUE(no_engine_left());
}

TEST_F(FakeThreads, ManyOperationsRunAtOnce) {
    // The script copies its input to its output, which the comparison below relies on; each run
    // gets distinct input, so crossed streams between runs would show.
    FakeEngine fake("cat\nexit 0\n");
    // All 24 runs are spawned before the first wait, so about 120 descriptors are open together,
    // and each wait must still pick out its own run's output.
    constexpr int k_runs = 24;  // five descriptors each
    std::vector<std::unique_ptr<EngineRun>> runs;
    for (int i = 0; i < k_runs; ++i) {
        runs.push_back(std::make_unique<EngineRun>());
        EngineRun& run = *runs.back();
        run.begin();
        run.input("run " + std::to_string(i));
        run.capture_output();
        run.collect_colons();
        ASSERT_EQ(ctx_op_spawn(run.ctx), GPGME_No_Error) << "run " << i;
    }
    for (int i = 0; i < k_runs; ++i) {
        EXPECT_EQ(ctx_op_wait(runs[i]->ctx), GPGME_No_Error);
        EXPECT_EQ(text_of(runs[i]->out), "run " + std::to_string(i));
    }
    // Destroying the runs releases their contexts; only after that must every engine be gone.
    runs.clear();
    EXPECT_TRUE(no_engine_left());
}

TEST_F(FakeThreads, RefusedStartEndsItsEngineAtOnce) {
    FakeEngine fake("hang\n");
    EngineRun run;
    run.begin();
    // More descriptors than one wait can watch.
    for (int i = 0; i < 60; ++i) {
        engine_data* d = data_of("x");
        data_set_mode(d, DATA_MODE_OUT);
        runner_own_data(run.runner, d);
        runner_add_data(run.runner, d, -1);
    }
    EXPECT_EQ(ctx_op_spawn(run.ctx), GPGME_Too_Many_Procs);
    EXPECT_FALSE(run.ctx->pending);
    EXPECT_TRUE(no_engine_left());
    EXPECT_EQ(reaper_count(), 0u);
    EXPECT_EQ(wait_fd_count(), 0u);
    EXPECT_EQ(wait_process_count(), 0u);
}

TEST_F(FakeThreads, ReaperLeavesANewEngineOnASweptPid) {
    pid_t swept = -1;
    {
        FakeEngine fake("hang\n");
        EngineRun run;
        run.begin();
        ASSERT_EQ(ctx_op_spawn(run.ctx), GPGME_No_Error);
        swept = runner_process(run.runner);
    }  // abandoned: the reaper holds it
    // Destroying run while its engine hangs left the engine's pid with the reaper.
    ASSERT_EQ(reaper_count(), 1u);
    SetSweepWaitMs(50);
    // The sweep, with a 50 ms wait, ends the abandoned engine.
    EXPECT_TRUE(SweepEngineProcesses());
    SetSweepWaitMs(1000);

    // The next engine gets the swept engine's pid.
    FakeEngine fake("status BEGIN_STREAM\nexit 0\n");
    // There are up to 20 tries to get the swept pid again, because another process may take the
    // pid between the write to ns_last_pid and the spawn.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!hand_out_pid_next(swept)) GTEST_SKIP() << "pids cannot be steered here";
        EngineRun run;
        run.begin();
        ASSERT_EQ(ctx_op_spawn(run.ctx), GPGME_No_Error);
        const bool reused = runner_process(run.runner) == swept;
        if (reused) {
            // It has ended but is not reaped yet when another thread's wait
            // loop runs a reaper pass.
            siginfo_t info{};
            // Blocks until the new engine on the reused pid has exited, without reaping it. The
            // reaper pass must then leave that engine to its own wait, which must still see exit
            // code 0, and the reaper must end up empty.
            waitid(P_PID, static_cast<id_t>(swept), &info, WEXITED | WNOWAIT);
            reaper_pass();
            EXPECT_EQ(reaper_count(), 0u);
        }
        EXPECT_EQ(ctx_op_wait(run.ctx), GPGME_No_Error);
        EXPECT_EQ(run.exit_code(), 0);
        if (reused) return;
    }
    GTEST_SKIP() << "the pid went elsewhere";
}

// ---- The real engine.

namespace {

// Answers alice's passphrase; optionally waits in the handler, as a dialog
// would, until the test lets it go.
struct Prompter {
    std::mutex lock;
    std::condition_variable changed;
    // When hold is set, answer blocks until release; asked tells the test that the prompt arrived;
    // released lets a held answer return.
    bool hold = false;
    bool asked = false;
    bool released = false;

    // A null description returns null without touching any state. Otherwise answer records the
    // question under the lock, wakes waiters and, if hold is set, waits for release before
    // returning alice's passphrase.
    static const char* answer(void* v, const char* description, passphrase_state*) {
        auto* p = static_cast<Prompter*>(v);
        if (!description) return nullptr;
        std::unique_lock<std::mutex> l(p->lock);
        p->asked = true;
        p->changed.notify_all();
        if (p->hold) p->changed.wait(l, [p] { return p->released; });
        return testsupport::alice.passphrase;
    }
    // asked is never reset, so after the first prompt any later call returns at once.
    void wait_until_asked() {
        std::unique_lock<std::mutex> l(lock);
        changed.wait(l, [this] { return asked; });
    }
    void release() {
        std::lock_guard<std::mutex> l(lock);
        released = true;
        changed.notify_all();
    }
};

// Encrypts on a context of its own with the always-trust option set; cipher receives whatever
// output was produced, even on error.
engine_error encrypt_to(const char* email, const std::string& plain, std::string* cipher) {
    engine_ctx* ctx = nullptr;
    recipient_list* to = nullptr;
    engine_data* in = data_of(plain);
    engine_data* out = nullptr;
    data_new(&out);
    ctx_new(&ctx);
    recipients_new(&to);
    recipients_add(to, email);
    ctx_set_option(ctx, CTX_OPT_ALWAYS_TRUST, 1);
    const engine_error err = op_encrypt(ctx, to, in, out);
    *cipher = text_of(out);
    recipients_release(to);
    data_release(in);
    data_release(out);
    ctx_release(ctx);
    return err;
}

// Decrypts on the caller's context, so that context's passphrase handler is used. plain receives
// the output even when the result is an error, which lets tests check that nothing was written.
engine_error decrypt_with(engine_ctx* ctx, const std::string& cipher, std::string* plain) {
    engine_data* in = data_of(cipher);
    engine_data* out = nullptr;
    data_new(&out);
    const engine_error err = op_decrypt(ctx, in, out);
    *plain = text_of(out);
    data_release(in);
    data_release(out);
    return err;
}

class RealThreads : public ::testing::Test {
protected:
    TestAppDir app;
};

}  // namespace

TEST_F(RealThreads, RestartingTheBridgeBesideRecipientListings) {
    // Every key import restarts the bridge, whatever a worker is doing.
    std::string cipher;
    // The main loop tears the bridge down and starts it again during every worker iteration; each
    // recipient listing of bob's message must still succeed and find exactly one recipient.
    ASSERT_EQ(encrypt_to(testsupport::bob.email, "for bob\n", &cipher), GPGME_No_Error);
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) {
            engine_data* d = data_of(cipher);
            recipient_list* found = nullptr;
            if (op_list_recipients(d, nullptr, &found) != GPGME_No_Error || recipients_count(found) != 1)
                ++wrong;
            recipients_release(found);
            data_release(d);
        }
        done = true;
    });
    // The restarts repeat, 2 ms apart, until the worker has finished all 20 listings.
    while (!done) {
        engine_cleanup();
        engine_init();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    worker.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(RealThreads, CancelledListingWithKeysStillQueued) {
    engine_ctx* ctx = nullptr;
    ASSERT_EQ(ctx_new(&ctx), GPGME_No_Error);
    ASSERT_EQ(keylist_start(ctx, "", 0), GPGME_No_Error);
    engine_key* key = nullptr;
    ASSERT_EQ(keylist_next(ctx, &key), GPGME_No_Error);
    key_release(key);
    // The cancel is complete before the next keylist_next is called, while the real engine may
    // still have keys queued; the call must report GPGME_Canceled anyway.
    std::thread([ctx] { ctx_cancel(ctx); }).join();
    EXPECT_EQ(keylist_next(ctx, &key), GPGME_Canceled);
    EXPECT_TRUE(no_engine_left());

    ASSERT_EQ(keylist_start(ctx, "", 0), GPGME_No_Error);
    int keys = 0;
    while (keylist_next(ctx, &key) == GPGME_No_Error) {
        ++keys;
        key_release(key);
    }
    EXPECT_GE(keys, 2);
    ctx_release(ctx);
}

TEST_F(RealThreads, CancelledDecryptionWaitingForThePassphrase) {
    std::string cipher;
    ASSERT_EQ(encrypt_to(testsupport::alice.email, "for alice\n", &cipher), GPGME_No_Error);
    engine_ctx* ctx = nullptr;
    ASSERT_EQ(ctx_new(&ctx), GPGME_No_Error);
    Prompter prompter;
    prompter.hold = true;
    ctx_set_passphrase_handler(ctx, Prompter::answer, &prompter);
    engine_error result = GPGME_No_Error;
    std::string plain;
    // The worker blocks inside the held prompt. The cancel lands while the handler is inside it,
    // and the correct passphrase released afterwards must not let the decryption finish.
    std::thread worker([&] { result = decrypt_with(ctx, cipher, &plain); });
    prompter.wait_until_asked();
    ctx_cancel(ctx);
    prompter.release();  // the dialog closes with the right answer: too late
    worker.join();
    EXPECT_EQ(result, GPGME_Canceled);
    EXPECT_EQ(plain, "");
    EXPECT_TRUE(no_engine_left());

    // The same context decrypts afterwards.
    prompter.hold = false;
    EXPECT_EQ(decrypt_with(ctx, cipher, &plain), GPGME_No_Error);
    EXPECT_EQ(plain, "for alice\n");
    ctx_release(ctx);
}

namespace {

// An interaction handler that cancels its context from another thread, as
// the GUI's 终止任务 would, while it is asked about an output file or at a
// chosen file event, and then answers as the user did.
struct CancellingHandler {
    engine_ctx* ctx = nullptr;
    const char* overwrite = "y";  // the answer to "openfile.overwrite.okay"
    std::string other_name;       // the answer to "openfile.askoutname"
    // With the default of 0, only an event whose code is 0 would trigger a cancel.
    int cancel_at_event = 0;      // STATUS_FILE_START or _DONE: cancel at the first
    int questions = 0;

    // A null keyword is a status event, which cancels only when its code matches. A keyword is a
    // question: it is counted, the cancel happens first, and then the answer is returned,
    // other_name for askoutname and overwrite for anything else.
    static const char* answer(void* v, int code, const char* keyword, void*) {
        auto* h = static_cast<CancellingHandler*>(v);
        if (!keyword) {
            if (code == h->cancel_at_event) h->cancel();
            return nullptr;
        }
        ++h->questions;
        h->cancel();
        return std::strcmp(keyword, "openfile.askoutname") == 0 ? h->other_name.c_str() : h->overwrite;
    }
    // The cancel comes from another thread that is joined at once, so it is complete before the
    // handler returns its answer.
    void cancel() {
        engine_ctx* c = ctx;
        std::thread([c] { ctx_cancel(c); }).join();
    }
};

recipient_list* to_bob() {
    recipient_list* to = nullptr;
    recipients_new(&to);
    recipients_add(to, testsupport::bob.email);
    return to;
}

// names points into the strings in files, which outlive the call. With output null, each output
// lands beside its input as the input's name plus ".gpg".
engine_error encrypt_files(engine_ctx* ctx, const std::vector<std::string>& files, const char* output) {
    std::vector<const char*> names;
    for (const std::string& f : files) names.push_back(f.c_str());
    recipient_list* to = to_bob();
    ctx_set_option(ctx, CTX_OPT_ALWAYS_TRUST, 1);
    const engine_error err = op_encrypt_files(ctx, to, names.data(), static_cast<int>(names.size()), output);
    recipients_release(to);
    return err;
}

// As in encrypt_files; with output null, each output is its input's name without ".gpg".
engine_error decrypt_files(engine_ctx* ctx, const std::vector<std::string>& files, const char* output) {
    std::vector<const char*> names;
    for (const std::string& f : files) names.push_back(f.c_str());
    return op_decrypt_files(ctx, names.data(), static_cast<int>(names.size()), output);
}

}  // namespace

// Cancelled while the handler asks whether to replace an output (or names
// another): the answer no longer counts, nothing is written, and the next
// call on the context is not cancelled.
TEST_F(RealThreads, CancelWhileAskedAboutAnOutputLeavesItUntouched) {
    // This gives eight cases: encrypt or decrypt, one file or two, and an answer of y or n.
    for (const bool decrypt : {false, true}) {
        for (const bool several : {false, true}) {
            for (const char* overwrite : {"y", "n"}) {
                SCOPED_TRACE(std::string(decrypt ? "decrypt " : "encrypt ") + (several ? "several " : "one ") +
                             overwrite);
                TempDir d;
                engine_ctx* ctx = nullptr;
                ASSERT_EQ(ctx_new(&ctx), GPGME_No_Error);
                std::vector<std::string> inputs{d.file("a"), d.file("b")};
                write_file(inputs[0], "NEW A");
                write_file(inputs[1], "NEW B");
                // For decryption, the inputs are first encrypted with no handler set, giving a.gpg
                // and b.gpg, which then become the inputs.
                if (decrypt) {
                    ASSERT_EQ(encrypt_files(ctx, inputs, nullptr), GPGME_No_Error);
                    for (std::string& in : inputs) in += ".gpg";
                }
                if (!several) inputs.pop_back();
                std::vector<std::string> outputs;
                for (const std::string& in : inputs) {
                    // Decryption output strips the four characters of ".gpg", and encryption
                    // appends them. Each output is prewritten as OLD, so the question about
                    // replacing it is asked.
                    outputs.push_back(decrypt ? in.substr(0, in.size() - 4) : in + ".gpg");
                    write_file(outputs.back(), "OLD");
                }
                const std::vector<std::string> before = files_in(d.path());
                CancellingHandler handler;
                handler.ctx = ctx;
                handler.overwrite = overwrite;
                handler.other_name = d.file("other");
                ctx_set_interact_handler(ctx, CancellingHandler::answer, &handler);
                const engine_error err =
                    decrypt ? decrypt_files(ctx, inputs, nullptr) : encrypt_files(ctx, inputs, nullptr);
                EXPECT_EQ(err, GPGME_Canceled);
                // Exactly one question is asked: the cancel made inside it stops any later file
                // from asking.
                EXPECT_EQ(handler.questions, 1);
                for (const std::string& out : outputs) EXPECT_EQ(read_file(out), "OLD");
                EXPECT_EQ(files_in(d.path()), before);
                EXPECT_TRUE(no_engine_left());

                ctx_set_interact_handler(ctx, nullptr, nullptr);
                const std::string fresh = d.file("fresh");
                // With the handler removed, writing to a fresh name must succeed, which shows the
                // cancel was not left pending on the context.
                EXPECT_EQ(decrypt ? decrypt_files(ctx, {inputs[0]}, fresh.c_str())
                                  : encrypt_files(ctx, {inputs[0]}, fresh.c_str()),
                          GPGME_No_Error);
                ctx_release(ctx);
            }
        }
    }
}

// A cancel before the first file's run, or between two files' runs, ends
// the call: no further file runs and existing outputs stay as they were.
TEST_F(RealThreads, CancelBetweenFilesRunsNoFurtherFile) {
    const struct {
        int event;
        size_t done;  // outputs written before the cancel
    } cases[] = {{STATUS_FILE_START, 0}, {STATUS_FILE_DONE, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        TempDir d;
        std::vector<std::string> inputs;
        for (const char* name : {"f0", "f1", "f2"}) {
            inputs.push_back(d.file(name));
            write_file(inputs.back(), name);
        }
        write_file(d.file("f1.gpg"), "OLD");
        engine_ctx* ctx = nullptr;
        ASSERT_EQ(ctx_new(&ctx), GPGME_No_Error);
        CancellingHandler handler;
        handler.ctx = ctx;
        handler.cancel_at_event = c.event;
        ctx_set_interact_handler(ctx, CancellingHandler::answer, &handler);
        EXPECT_EQ(encrypt_files(ctx, inputs, nullptr), GPGME_Canceled);
        EXPECT_EQ(file_exists(d.file("f0.gpg")), c.done == 1);
        EXPECT_EQ(read_file(d.file("f1.gpg")), "OLD");
        EXPECT_FALSE(file_exists(d.file("f2.gpg")));
        // This is the expected listing in the order files_in returns; f0.gpg goes right after f0
        // when one output was written.
        std::vector<std::string> left{"f0", "f1", "f1.gpg", "f2"};
        if (c.done) left.insert(left.begin() + 1, "f0.gpg");
        EXPECT_EQ(files_in(d.path()), left);
        EXPECT_TRUE(no_engine_left());
        ctx_release(ctx);
    }
}

// Four threads, each with its own context, run a hundred operations each:
// listings, encryptions, decryptions answering a passphrase prompt, and
// decryptions cancelled from within their prompt; a fifth thread cancels
// at random meanwhile. Every result is right or cancelled, and nothing is
// left behind.
TEST_F(RealThreads, FourThreadsOfMixedOperations) {
    std::string for_alice;
    ASSERT_EQ(encrypt_to(testsupport::alice.email, "stress\n", &for_alice), GPGME_No_Error);
    // The baseline is taken after a first operation, and the final count must match it exactly.
    const size_t descriptors = open_descriptors();

    constexpr int k_threads = 4;
    constexpr int k_operations = 100;
    std::vector<engine_ctx*> contexts(k_threads, nullptr);
    for (auto& c : contexts) ASSERT_EQ(ctx_new(&c), GPGME_No_Error);
    std::atomic<int> wrong{0};
    std::atomic<int> cancelled{0};
    std::atomic<int> succeeded{0};
    std::atomic<bool> done{false};

    auto worker = [&](int t) {
        engine_ctx* ctx = contexts[static_cast<size_t>(t)];
        Prompter prompter;
        for (int i = 0; i < k_operations; ++i) {
            engine_error err = GPGME_No_Error;
            bool right = true;
            // Adding t staggers the four kinds across threads, and each thread runs 25 operations
            // of each kind.
            switch ((i + t) % 4) {
            case 0: {
                int keys = 0;
                err = keylist_start(ctx, "", 0);
                engine_key* key = nullptr;
                // If keylist_start fails, err stays set and the loop is skipped. GPGME_EOF ends a
                // complete listing and is turned into success.
                while (!err && (err = keylist_next(ctx, &key)) == GPGME_No_Error) {
                    ++keys;
                    key_release(key);
                }
                if (err == GPGME_EOF) err = GPGME_No_Error;
                // right counts only when the result is not a cancel, so a listing cut short by the
                // random canceller is counted as cancelled.
                right = keys >= 2;
                break;
            }
            case 1: {
                std::string cipher;
                err = encrypt_to(testsupport::bob.email, "x", &cipher);
                right = cipher.size() > 50;
                break;
            }
            case 2: {
                std::string plain;
                ctx_set_passphrase_handler(ctx, Prompter::answer, &prompter);
                err = decrypt_with(ctx, for_alice, &plain);
                right = plain == "stress\n";
                break;
            }
            case 3: {
                std::string plain;
                // This handler cancels its own context from inside the prompt and returns no
                // passphrase, so the decryption must end as GPGME_Canceled and write nothing.
                ctx_set_passphrase_handler(
                    ctx,
                    [](void* v, const char* description, passphrase_state*) -> const char* {
                        if (description) ctx_cancel(static_cast<engine_ctx*>(v));
                        return nullptr;
                    },
                    ctx);
                err = decrypt_with(ctx, for_alice, &plain);
                // A self-cancelled decryption that returns anything but GPGME_Canceled counts as
                // wrong here; otherwise it is counted as cancelled below.
                if (err != GPGME_Canceled) ++wrong;
                right = plain.empty();
                break;
            }
            }
            if (err == GPGME_Canceled)
                ++cancelled;
            else if (err || !right)
                ++wrong;
            else
                ++succeeded;
        }
    };
    // The fixed seed of 7 makes the sequence of targets and pauses repeatable: bits from 8 up pick
    // the context, and bits from 16 up pick a pause of 15 to 44 ms.
    std::thread canceller([&] {
        unsigned seed = 7;
        while (!done) {
            seed = seed * 1103515245 + 12345;
            ctx_cancel(contexts[(seed >> 8) % k_threads]);
            std::this_thread::sleep_for(std::chrono::milliseconds(15 + (seed >> 16) % 30));
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) threads.emplace_back(worker, t);
    for (auto& th : threads) th.join();
    done = true;
    canceller.join();

    EXPECT_EQ(wrong, 0);
    // A quarter of 400 is 100. The 100 self-cancelling decryptions alone reach that count, and the
    // 100 encryptions run on contexts of their own inside encrypt_to, where the canceller never
    // reaches them.
    EXPECT_GE(cancelled, k_threads * k_operations / 4);
    EXPECT_GE(succeeded, k_threads * k_operations / 4);  // encryptions are never cancelled
    for (engine_ctx* c : contexts) ctx_release(c);
    EXPECT_TRUE(no_engine_left());
    EXPECT_EQ(reaper_count(), 0u);
    EXPECT_EQ(wait_process_count(), 0u);
    EXPECT_EQ(wait_fd_count(), 0u);
    // An equal descriptor count shows that no pipe or wait descriptor leaked across the 400
    // operations.
    EXPECT_EQ(open_descriptors(), descriptors);
}
