// Main paths against the real engine, in a temporary home with small keys.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app_paths.h"
#include "engine_run.h"
#include "test_support.h"

using testsupport::EngineRun;
using testsupport::TestAppDir;

namespace {

// Records the passphrase prompts of a run: each description asked is kept, answers are handed out
// in order, and releases counts the calls that carry no description.
struct Asker {
    std::vector<std::string> descriptions;
    std::vector<std::string> answers;
    size_t next = 0;
    int releases = 0;
};

// A null description is counted as a release and gets no answer. When the answers run out the
// handler returns null, which the tests use as giving up.
const char* ask(void* value, const char* description, passphrase_state*) {
    auto* a = static_cast<Asker*>(value);
    if (!description) {
        a->releases++;
        return nullptr;
    }
    a->descriptions.emplace_back(description);
    // The pointer returned points into answers, which lives as long as the Asker, so it stays
    // valid while the runner sends it.
    return a->next < a->answers.size() ? a->answers[a->next++].c_str() : nullptr;
}

std::string random_bytes(size_t n, unsigned seed) {
    // A fixed seed gives the same bytes on every run; each char takes the low byte of one draw.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// Fixture giving each test a fresh app directory with the real engine and its temporary home.
class RealEngineTest : public ::testing::Test {
protected:
    // Starts "--homedir HOME" followed by the given words.
    engine_process* begin(EngineRun& run, std::initializer_list<const char*> words) {
        // The home words are added right after begin, so words added later, such as the dialogue
        // fds, follow them.
        engine_process* r = run.begin();
        run.words({"--homedir", engine_home_dir().c_str()});
        run.words(words);
        return r;
    }
    TestAppDir app;
};

}  // namespace

// The first answer is wrong, so the engine asks again with TRY_AGAIN; the second is right, giving
// two descriptions, two releases and both BAD_PASSPHRASE and SIG_CREATED.
TEST_F(RealEngineTest, PassphraseAskedOnTheCommandPipeWrongThenRight) {
    Asker asker;
    asker.answers = {"wrong passphrase", testsupport::alice.passphrase};
    EngineRun run;
    ctx_set_passphrase_handler(run.ctx, ask, &asker);
    begin(run, {"-u", testsupport::alice.email});
    // Called after the -u words, so the command fd words stand at this point of the command line.
    run.use_passphrase_dialogue();
    run.words({"--clearsign"});
    run.input("signed text\n");
    run.capture_output();
    ASSERT_EQ(run.run(), GPGME_No_Error);
    EXPECT_EQ(run.exit_code(), 0);
    ASSERT_EQ(asker.descriptions.size(), 2u);
    EXPECT_EQ(asker.descriptions[0].rfind("ENTER_PASSPHRASE\n", 0), 0u);
    EXPECT_EQ(asker.descriptions[1].rfind("TRY_AGAIN\n", 0), 0u);
    EXPECT_NE(asker.descriptions[0].find("Alice Test <alice@example.org>"), std::string::npos);
    // One release follows each of the two answers.
    EXPECT_EQ(asker.releases, 2);
    EXPECT_TRUE(run.saw(STATUS_BAD_PASSPHRASE));
    EXPECT_TRUE(run.saw(STATUS_SIG_CREATED));
    const std::string out = run.output();
    EXPECT_NE(out.find("-----BEGIN PGP SIGNED MESSAGE-----"), std::string::npos);
    EXPECT_NE(out.find("\nsigned text\n"), std::string::npos);
}

TEST_F(RealEngineTest, GivingUpOnThePassphraseFailsTheSignature) {
    Asker asker;  // no answers: the handler gives up
    EngineRun run;
    ctx_set_passphrase_handler(run.ctx, ask, &asker);
    begin(run, {"-u", testsupport::alice.email});
    run.use_passphrase_dialogue();
    run.words({"--clearsign"});
    run.input("text\n");
    run.capture_output();
    ASSERT_EQ(run.run(), GPGME_No_Error);
    // The run itself succeeds; the failed signature shows only in the engine's exit code and the
    // missing SIG_CREATED.
    EXPECT_NE(run.exit_code(), 0);
    EXPECT_FALSE(run.saw(STATUS_SIG_CREATED));
}

// The passphrase is sent through the passphrase fd instead of a handler; the right one signs, a
// wrong one gives BAD_PASSPHRASE, a non-zero exit and no signature.
TEST_F(RealEngineTest, FixedPassphrase) {
    struct Case {
        const char* passphrase;
        bool good;
    } cases[] = {{testsupport::alice.passphrase, true}, {"not it", false}};
    for (const auto& c : cases) {
        EngineRun run;
        ctx_set_passphrase(run.ctx, c.passphrase);
        run.begin();
        ASSERT_EQ(runner_add_fixed_passphrase(run.runner, run.ctx), GPGME_No_Error);
        run.words({"--homedir", engine_home_dir().c_str(), "-u", testsupport::alice.email, "--detach-sign", "--armor"});
        run.input("data");
        run.capture_output();
        ASSERT_EQ(run.run(), GPGME_No_Error);
        EXPECT_EQ(run.exit_code() == 0, c.good) << c.passphrase;
        EXPECT_EQ(run.saw(STATUS_BAD_PASSPHRASE), !c.good);
        EXPECT_EQ(run.output().find("-----BEGIN PGP SIGNATURE-----") != std::string::npos, c.good);
    }
}

// collect_colons hands over each colon line without its line end and reports the end once. The
// temporary home holds two public keys, so two pub lines and at least two fpr lines are expected.
TEST_F(RealEngineTest, ColonListingArrivesLineByLine) {
    EngineRun run;
    begin(run, {"--with-colons", "--fixed-list-mode", "--with-fingerprint", "-k"});
    run.collect_colons();
    ASSERT_EQ(run.run(), GPGME_No_Error);
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_EQ(run.colon_ends, 1);
    int pubs = 0, fprs = 0;
    bool alice = false;
    for (const auto& line : run.colons) {
        EXPECT_EQ(line.find('\n'), std::string::npos);
        pubs += line.rfind("pub:", 0) == 0;
        fprs += line.rfind("fpr:", 0) == 0;
        alice = alice || (line.rfind("uid:", 0) == 0 && line.find("Alice Test <alice@example.org>") != std::string::npos);
    }
    EXPECT_EQ(pubs, 2);
    EXPECT_GE(fprs, 2);
    EXPECT_TRUE(alice);
}

TEST_F(RealEngineTest, SixteenMebibytesEachWayThroughMemoryAndCallbacks) {
    // 16 << 20 is 16 MiB of random bytes; armoring them must give longer text.
    const std::string plain = random_bytes(16 << 20, 7);
    EngineRun arm;
    begin(arm, {"--enarmor"});
    arm.input(plain);
    arm.capture_output();
    ASSERT_EQ(arm.run(), GPGME_No_Error);
    ASSERT_EQ(arm.exit_code(), 0);
    const std::string armored = arm.output();
    ASSERT_GT(armored.size(), plain.size());

    // Back again, the armored text fed through a read callback in odd pieces.
    struct Source {
        const std::string* text;
        size_t pos = 0;
    } src{&armored};
    // Read callback that returns 1 at the end and otherwise copies at most 3001 bytes; with len
    // 4096 and plenty left, n is 3001, so the engine gets many short, unaligned pieces.
    auto produce = [](void* v, char* buf, size_t len, size_t* nread) {
        auto* s = static_cast<Source*>(v);
        // Returning 1 with nothing copied marks the end of the data.
        if (s->pos == s->text->size()) return 1;
        const size_t n = std::min({len, s->text->size() - s->pos, size_t(3001)});
        memcpy(buf, s->text->data() + s->pos, n);
        s->pos += n;
        *nread = n;
        return 0;
    };
    EngineRun dearm;
    begin(dearm, {"--dearmor"});
    engine_data* in = nullptr;
    data_new_with_read_cb(&in, produce, &src);
    // Handed over with 0, the data feeds the engine's input, while the dearmored bytes come back
    // through capture_output.
    runner_add_data(dearm.runner, in, 0);
    dearm.capture_output();
    ASSERT_EQ(dearm.run(), GPGME_No_Error);
    EXPECT_EQ(dearm.exit_code(), 0);
    // EXPECT_TRUE on == keeps a failure from printing two 16 MiB strings.
    EXPECT_TRUE(dearm.output() == plain);
    data_release(in);
}

// Works in a temporary directory so the relative names resolve there; names with a dash, quotes,
// non-ASCII text and a line break must each reach the engine as one file argument.
TEST_F(RealEngineTest, HostileFileNamesAndUserIdsReachTheEngineWhole) {
    testsupport::TempDir dir;
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const std::string names[] = {"-dash \"quoted\" 测试.txt", "new\nline.txt"};
    for (const auto& name : names) {
        testsupport::write_file(name, "content of " + name);
        EngineRun run;
        begin(run, {"--always-trust", "-r", "Bob Test <bob@example.org>", "--output"});
        // --output takes the next word, so the output file name is added right after it.
        runner_add_file(run.runner, (name + ".gpg").c_str());
        // "--" ends the options, so a name that starts with a dash is not read as one.
        run.words({"--encrypt", "--"});
        runner_add_file(run.runner, name.c_str());
        ASSERT_EQ(run.run(), GPGME_No_Error);
        EXPECT_EQ(run.exit_code(), 0) << name;
        EXPECT_TRUE(run.saw(STATUS_END_ENCRYPTION));

        EngineRun dec;  // bob's key is unprotected
        begin(dec, {"--decrypt", "--"});
        runner_add_file(dec.runner, (name + ".gpg").c_str());
        dec.capture_output();
        ASSERT_EQ(dec.run(), GPGME_No_Error);
        EXPECT_EQ(dec.exit_code(), 0);
        EXPECT_EQ(dec.output(), "content of " + name);
    }
    ASSERT_EQ(chdir(old_cwd), 0);
}
