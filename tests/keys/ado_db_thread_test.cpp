// The key generation worker against the real engine: a generated key is
// listed and usable with its UTF-8 passphrase, a refusal carries the
// engine's words, and a stop ends the engine and leaves no key behind.
#include "ado_db_thread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "context.h"
#include "data.h"
#include "engine_run.h"
#include "io.h"
#include "key.h"
#include "key_fixture.h"
#include "sign.h"
#include "test_support.h"

using namespace std::chrono_literals;
using keystest::ListedKeyIds;
using testsupport::TestAppDir;

namespace {

// Records what the worker reports and lets the test wait for it.
class Recorder : public KeyGenListener {
public:
    void GenProgress(char progress) override {
        std::lock_guard lock(mutex_);
        progress_ += progress;
        changed_.notify_all();
    }
    void GenDone(engine_error result, const std::string& fingerprint, const std::string& reason) override {
        std::lock_guard lock(mutex_);
        ++done_;
        result_ = result;
        fingerprint_ = fingerprint;
        reason_ = reason;
        changed_.notify_all();
    }
    // Generous bounds: they only keep a broken worker from hanging the run.
    bool WaitDone() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 300s, [this] { return done_ > 0; });
    }
    bool WaitProgress() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 300s, [this] { return !progress_.empty() || done_ > 0; });
    }
    int done() const {
        std::lock_guard lock(mutex_);
        return done_;
    }

    engine_error result_ = GPGME_General_Error;
    std::string fingerprint_, reason_, progress_;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int done_ = 0;
};

KeyGenRequest Request(int kind, int length, const std::string& expiry = "0") {
    KeyGenRequest r;
    r.kind = kind;
    r.length = length;
    r.name = "测试用户";
    r.email = "ceshi@example.cn";
    r.expiry = expiry;
    r.passphrase = "中文 密码ü";
    return r;
}

bool Signs(const std::string& fpr, const char* passphrase) {
    engine_ctx* ctx = nullptr;
    ctx_new(&ctx);
    engine_key* key = testsupport::listed_key(fpr.c_str(), 1);
    if (key) signers_add(ctx, key);
    ctx_set_passphrase(ctx, passphrase);
    engine_data* in = testsupport::data_of("签名的文字\n");
    engine_data* out = testsupport::empty_data();
    const engine_error err = key ? op_sign(ctx, in, out, SIGN_CLEAR) : GPGME_Invalid_Key;
    const bool signed_text = !err && testsupport::text_of(out).find("BEGIN PGP SIGNATURE") != std::string::npos;
    data_release(in);
    data_release(out);
    if (key) key_release(key);
    ctx_release(ctx);
    return signed_text;
}

class KeyGenWorkerTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(process_list_running().empty()); }
    TestAppDir app_;
    CAdoDbThread worker_;
};

}  // namespace

TEST_F(KeyGenWorkerTest, GeneratedKeyIsListedAndSignsWithItsUtf8Passphrase) {
    worker_.Start();
    auto done = std::make_shared<Recorder>();
    ASSERT_TRUE(worker_.Post(Request(6, 1024), done));
    ASSERT_TRUE(done->WaitDone());
    ASSERT_EQ(done->result_, GPGME_No_Error) << done->reason_;
    ASSERT_EQ(done->fingerprint_.size(), 40u);
    EXPECT_TRUE(done->reason_.empty());
    EXPECT_FALSE(done->progress_.empty());
    EXPECT_EQ(done->progress_.find_first_not_of(".+<>^"), std::string::npos) << done->progress_;

    engine_key* key = testsupport::listed_key(done->fingerprint_.c_str());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->uids.front().text, "测试用户 <ceshi@example.cn>");
    key_release(key);
    EXPECT_TRUE(Signs(done->fingerprint_, "中文 密码ü"));
    EXPECT_FALSE(Signs(done->fingerprint_, "中文 密码u"));
}

TEST_F(KeyGenWorkerTest, RefusedGenerationGivesTheEnginesReasonAndAddsNoKey) {
    const std::vector<std::string> before = ListedKeyIds();
    worker_.Start();
    auto refused = std::make_shared<Recorder>();
    ASSERT_TRUE(worker_.Post(Request(6, 1024, "不是日期"), refused));
    auto unfit = std::make_shared<Recorder>();
    KeyGenRequest blank = Request(6, 1024);
    blank.passphrase = " edged ";
    ASSERT_TRUE(worker_.Post(std::move(blank), unfit));
    ASSERT_TRUE(refused->WaitDone());
    ASSERT_TRUE(unfit->WaitDone());

    EXPECT_NE(refused->result_, GPGME_No_Error);
    EXPECT_TRUE(refused->fingerprint_.empty());
    EXPECT_NE(refused->reason_.find("gpg: "), std::string::npos) << refused->reason_;
    // The block cannot carry it: the engine never ran.
    EXPECT_EQ(unfit->result_, GPGME_Invalid_Value);
    EXPECT_TRUE(unfit->reason_.empty());
    EXPECT_EQ(ListedKeyIds(), before);
}

TEST_F(KeyGenWorkerTest, StopEndsTheRunAnswersTheQueueAndLeavesNoKey) {
    const std::vector<std::string> pub = ListedKeyIds(), sec = ListedKeyIds(true);
    worker_.Start();
    auto running = std::make_shared<Recorder>(), queued = std::make_shared<Recorder>();
    // ELG-E of 4096 bits: long enough to be stopped at its first prime.
    ASSERT_TRUE(worker_.Post(Request(1, 4096), running));
    ASSERT_TRUE(worker_.Post(Request(6, 1024), queued));
    ASSERT_TRUE(running->WaitProgress());
    ASSERT_EQ(running->done(), 0);
    worker_.Stop();

    EXPECT_EQ(running->done(), 1);
    EXPECT_EQ(running->result_, GPGME_Canceled);
    EXPECT_EQ(queued->done(), 1);
    EXPECT_EQ(queued->result_, GPGME_Canceled);
    EXPECT_TRUE(process_list_running().empty());
    EXPECT_EQ(ListedKeyIds(), pub);
    EXPECT_EQ(ListedKeyIds(true), sec);

    auto late = std::make_shared<Recorder>();
    EXPECT_FALSE(worker_.Post(Request(6, 1024), late));
    worker_.Stop();
    EXPECT_EQ(late->done(), 0);
}

// The engine program becomes a script that runs the real engine and then,
// for a generation only, does what then says.
void WrapEngineGeneration(const std::string& encrypt_dir, const std::string& then) {
    const std::string gpg = encrypt_dir + "/gpg";
    std::filesystem::remove(gpg);
    testsupport::write_file(gpg, "#!/bin/sh\n"
                                 "case \" $* \" in *\" --gen-key \"*) /usr/bin/gpg1 \"$@\"; " + then + ";; esac\n"
                                 "exec /usr/bin/gpg1 \"$@\"\n");
    chmod(gpg.c_str(), 0700);
}

TEST_F(KeyGenWorkerTest, KeyWrittenBeforeTheEngineFailedIsDeletedAgain) {
    // The keys are on the keyrings, then the engine fails (a trust database
    // it cannot write, a full disk): the generation failed, the key goes.
    WrapEngineGeneration(app_.encrypt_dir(), "exit 2");
    const std::vector<std::string> pub = ListedKeyIds(), sec = ListedKeyIds(true);
    worker_.Start();
    auto done = std::make_shared<Recorder>();
    ASSERT_TRUE(worker_.Post(Request(6, 1024), done));
    ASSERT_TRUE(done->WaitDone());
    EXPECT_NE(done->result_, GPGME_No_Error);
    EXPECT_TRUE(done->fingerprint_.empty());
    EXPECT_EQ(ListedKeyIds(), pub);
    EXPECT_EQ(ListedKeyIds(true), sec);
}

TEST_F(KeyGenWorkerTest, FullDiskLeavesTheKeyringsAsTheyWere) {
    // The engine cuts a ring short when its new copy does not fit, and
    // renames it over the old one: the old rings must come back whole.
    keystest::SmallEngineDisk disk(app_.encrypt_dir());
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    const std::string pubring = app_.encrypt_dir() + "/pubring.gpg", secring = app_.encrypt_dir() + "/secring.gpg";
    const std::string pub = testsupport::read_file(pubring), sec = testsupport::read_file(secring);
    worker_.Start();
    for (size_t left : {8u << 10, 12u << 10, 16u << 10, 20u << 10}) {
        SCOPED_TRACE(left);
        disk.LeaveFree(left);
        auto done = std::make_shared<Recorder>();
        ASSERT_TRUE(worker_.Post(Request(6, 1024), done));
        ASSERT_TRUE(done->WaitDone());
        if (done->result_ == GPGME_No_Error) continue;  // it fitted after all
        EXPECT_TRUE(done->fingerprint_.empty());
        EXPECT_TRUE(testsupport::read_file(pubring) == pub) << "the public keyring changed";
        EXPECT_TRUE(testsupport::read_file(secring) == sec) << "the secret keyring changed";
    }
}

TEST_F(KeyGenWorkerTest, KeyWrittenBeforeTheStopCameIsDeletedAgain) {
    // An engine that has written the key but not yet ended when the stop
    // comes: the key must not stay.
    WrapEngineGeneration(app_.encrypt_dir(), "exec sleep 600");
    const std::vector<std::string> pub = ListedKeyIds(), sec = ListedKeyIds(true);
    worker_.Start();
    auto done = std::make_shared<Recorder>();
    ASSERT_TRUE(worker_.Post(Request(6, 1024), done));
    for (int i = 0; i < 3000 && ListedKeyIds(true).size() == sec.size(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(ListedKeyIds(true).size(), sec.size() + 1);
    worker_.Stop();
    EXPECT_EQ(done->result_, GPGME_Canceled);
    EXPECT_TRUE(done->fingerprint_.empty());
    EXPECT_EQ(ListedKeyIds(), pub);
    EXPECT_EQ(ListedKeyIds(true), sec);
}

// An engine that says it made a key the key list does not show has made
// no key the program can use.
TEST(KeyGenWorkerFake, ClaimedKeyMissingFromTheListIsNoSuccess) {
    TestAppDir app(testsupport::Engine::Fake);
    testsupport::FakeEngine fake("when-arg -k\nexit 0\n"
                                 "when-arg --gen-key\nstatus KEY_CREATED B AAAABBBBCCCCDDDDEEEEFFFF0123456789ABCDEF\n"
                                 "exit 0\n");
    CAdoDbThread worker;
    worker.Start();
    auto done = std::make_shared<Recorder>();
    ASSERT_TRUE(worker.Post(Request(6, 1024), done));
    ASSERT_TRUE(done->WaitDone());
    EXPECT_NE(done->result_, GPGME_No_Error);
    EXPECT_TRUE(done->fingerprint_.empty());
    const auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 2u);  // the generation, the listing of the new key
    EXPECT_NE(std::find(runs[1].begin(), runs[1].end(), "AAAABBBBCCCCDDDDEEEEFFFF0123456789ABCDEF"), runs[1].end());
}
