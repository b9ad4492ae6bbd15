// Questions to the engine: its version text and the key database cache.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_paths.h"
#include "engine_run.h"
#include "io.h"
#include "query.h"
#include "test_support.h"
#include "wait.h"

using testsupport::Engine;
using testsupport::FakeEngine;
using testsupport::TestAppDir;
using Words = std::vector<std::string>;

namespace {

// Fixture for the tests that use the scripted fake engine; the app directory is built with the
// fake program in place of the real one.
class QueryFakeTest : public ::testing::Test {
protected:
    // Shortens the select time-out so the wait loop turns quickly; TearDown puts back 1000 and the
    // default clock, so a fast clock set by one test does not reach later tests.
    void SetUp() override { io_set_select_timeout(20); }
    void TearDown() override {
        io_set_select_timeout(1000);
        wait_set_clock(nullptr);
    }
    TestAppDir app{Engine::Fake};
};

// Returns the last n words, or all of them when there are fewer than n; for {a,b,c,d,e,f,g} and n
// 5 it gives {c,d,e,f,g}. The cast keeps the unsigned count from being mixed with an iterator
// difference.
Words tail(const Words& all, size_t n) {
    return all.size() < n ? all : Words(all.end() - static_cast<long>(n), all.end());
}

}  // namespace

// Runs the installed engine in a fresh app directory and checks the text it returns.
TEST(Query, VersionTextOfTheRealEngine) {
    TestAppDir app;
    char* text = nullptr;
    ASSERT_EQ(engine_version_text(&text), GPGME_No_Error);
    ASSERT_NE(text, nullptr);
    const std::string s(text);
    std::free(text);
    // rfind from position 0 returns 0 only when the text starts with the version line, so this is
    // a prefix check.
    EXPECT_EQ(s.rfind("gpg (GnuPG) 1.4.23\n", 0), 0u) << s;
    EXPECT_NE(s.find(std::string("Home: ") + engine_home_dir()), std::string::npos) << s;
    EXPECT_NE(s.find("IDEA"), std::string::npos);
}

TEST(Query, RebuildCacheWithTheRealEngine) {
    TestAppDir app;
    EXPECT_EQ(keydb_rebuild_cache(), GPGME_No_Error);
}

TEST(Query, VersionTextWithoutPlaceIsRefused) {
    EXPECT_EQ(engine_version_text(nullptr), GPGME_Invalid_Value);
}

// The fake writes two lines to its standard output; the text must be exactly those lines, without
// the "stdout " script word.
TEST_F(QueryFakeTest, VersionRunEndsWithHomeVersionAndOutputToStandardOutput) {
    FakeEngine fake("stdout gpg (GnuPG) 1.4.23\nstdout second line\nexit 0\n");
    char* text = nullptr;
    ASSERT_EQ(engine_version_text(&text), GPGME_No_Error);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "gpg (GnuPG) 1.4.23\nsecond line\n");
    std::free(text);
    const Words argv = fake.last_argv();
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv[0], "gpg");
    // Only the end of argv is compared, so the head words the runner adds itself (batch, fds and
    // so on) do not matter here.
    EXPECT_EQ(tail(argv, 5), (Words{"--homedir", engine_home_dir(), "--version", "--output", "-"}));
}

// An engine that prints nothing still gives an allocated empty string, not null, so the caller
// frees it as in the other cases.
TEST_F(QueryFakeTest, EmptyVersionOutputIsAnEmptyText) {
    FakeEngine fake("exit 0\n");
    char* text = nullptr;
    ASSERT_EQ(engine_version_text(&text), GPGME_No_Error);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    std::free(text);
}

TEST_F(QueryFakeTest, VersionRunWithNonZeroExitIsAnError) {
    FakeEngine fake("stdout gpg (GnuPG) 1.4.23\nexit 2\n");
    // Starts as a non-null marker so the test can see that the failure path sets it back to null.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(engine_version_text(&text), GPGME_Internal_GPG_Problem);
    EXPECT_EQ(text, nullptr);
}

TEST_F(QueryFakeTest, VersionRunThatCannotStartIsAnError) {
    // Removing the fake program makes the start fail; only a non-success code is required, not a
    // particular one.
    ASSERT_EQ(unlink((app.encrypt_dir() + "/gpg").c_str()), 0);
    char* text = reinterpret_cast<char*>(1);
    const engine_error err = engine_version_text(&text);
    EXPECT_NE(err, GPGME_No_Error);
    EXPECT_EQ(text, nullptr);
}

TEST_F(QueryFakeTest, RebuildCacheWords) {
    FakeEngine fake("exit 0\n");
    EXPECT_EQ(keydb_rebuild_cache(), GPGME_No_Error);
    EXPECT_EQ(tail(fake.last_argv(), 3), (Words{"--homedir", engine_home_dir(), "--rebuild-keydb-cache"}));
}

TEST_F(QueryFakeTest, RebuildCacheWithNonZeroExitIsAnError) {
    FakeEngine fake("exit 2\n");
    EXPECT_EQ(keydb_rebuild_cache(), GPGME_Internal_GPG_Problem);
}

// With the fast clock the time-out passes quickly; both calls must fail, and the text must be null
// even when the engine had already written part of its version line.
TEST_F(QueryFakeTest, EngineThatNeverEndsIsEndedByTheTimeOutAndFails) {
    wait_set_clock(testsupport::fast_clock);
    // A silent engine, and one that wrote part of its answer first.
    for (const char* script : {"hang\n", "stdout gpg (GnuPG) 1.4.23\nhang\n"}) {
        SCOPED_TRACE(script);
        FakeEngine fake(script);
        EXPECT_EQ(keydb_rebuild_cache(), GPGME_Internal_GPG_Problem);
        char* text = reinterpret_cast<char*>(1);
        EXPECT_EQ(engine_version_text(&text), GPGME_Internal_GPG_Problem);
        EXPECT_EQ(text, nullptr);
    }
}
