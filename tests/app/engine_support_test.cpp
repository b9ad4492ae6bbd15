// The application's start and stop of the engine support module.
#include <gtest/gtest.h>

#include "context.h"
#include "engine_support.h"
#include "io.h"
#include "rungpg.h"
#include "support.h"
#include "test_support.h"

using testsupport::Engine;
using testsupport::FakeEngine;
using testsupport::TestAppDir;

namespace {

// Snapshot of what the destroyer saw at the moment it ran, so a test can check afterwards where in
// StopEngineSupport's sequence the call happened.
struct Seen {
    int calls = 0;
    bool flag_set = false;
    bool library_started = false;
    size_t engines_left = 0;  // given-up engine runs still there
};
// Global because the destroyer is a plain function with no context argument; SetUp resets it
// before each test.
Seen seen;

// Reads the app flag, the library state and the reaper count from inside the callback, so the
// values are those at call time, not after the stop finished.
void destroyer() {
    ++seen.calls;
    seen.flag_set = EngineSupportStarted();
    seen.library_started = engine_support_started();
    seen.engines_left = reaper_count();
}

class EngineSupportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clear the record and stop whatever a previous test left running; false keeps a leftover
        // destroyer from being called here.
        seen = Seen{};
        StopEngineSupport(false);
    }
    void TearDown() override {
        // The destroyer is cleared before the final stop so one test's callback cannot run during
        // teardown or be seen by the next test.
        set_working_keyring_destroyer(nullptr);
        StopEngineSupport(false);
    }
};

// Leaves a hanging fake engine to the bridge's reaper, which only the
// bridge's clean-up ends at once.
void abandon_an_engine() {
    engine_ctx* ctx = nullptr;
    engine_process* runner = nullptr;
    // ASSERT_ in a void helper returns from the helper only; the calling test goes on and its own
    // reaper_count check reports the failure.
    ASSERT_EQ(ctx_new(&ctx), GPGME_No_Error);
    ASSERT_EQ(ctx_op_begin(ctx, &runner), GPGME_No_Error);
    ASSERT_EQ(ctx_op_spawn(ctx), GPGME_No_Error);
    // Released while the fake engine still hangs, so the run is handed to the reaper and
    // reaper_count rises by one.
    ctx_release(ctx);
}

}  // namespace

// The app-level flag and the library's own state must rise and fall together.
TEST_F(EngineSupportTest, StartSetsTheFlagAndStartsTheLibrary) {
    EXPECT_FALSE(EngineSupportStarted());
    EXPECT_FALSE(engine_support_started());
    StartEngineSupport();
    EXPECT_TRUE(EngineSupportStarted());
    EXPECT_TRUE(engine_support_started());
    StopEngineSupport(false);
    EXPECT_FALSE(EngineSupportStarted());
    EXPECT_FALSE(engine_support_started());
}

TEST_F(EngineSupportTest, DestroyerRunsOnlyWhenAskedAndFirst) {
    set_working_keyring_destroyer(destroyer);
    StartEngineSupport();
    StopEngineSupport(false);
    // A destroyer that is set is still not called unless the stop is asked for destruction.
    EXPECT_EQ(seen.calls, 0);

    StartEngineSupport();
    StopEngineSupport(true);
    EXPECT_EQ(seen.calls, 1);
    // Both true means the destroyer ran while the support was still up, so destruction comes
    // before the support is torn down.
    EXPECT_TRUE(seen.flag_set);  // ran before the support stopped
    EXPECT_TRUE(seen.library_started);
    EXPECT_FALSE(EngineSupportStarted());
}

TEST_F(EngineSupportTest, DestroyerRunsWhenAskedEvenIfNeverStarted) {
    set_working_keyring_destroyer(destroyer);
    StopEngineSupport(true);
    EXPECT_EQ(seen.calls, 1);
    // The flag is false here because Start was never called, yet the destroyer still ran.
    EXPECT_FALSE(seen.flag_set);
    EXPECT_FALSE(EngineSupportStarted());
}

TEST_F(EngineSupportTest, DestructionAskedWithoutDestroyerIsHarmless) {
    set_working_keyring_destroyer(nullptr);
    StartEngineSupport();
    StopEngineSupport(true);
    EXPECT_FALSE(EngineSupportStarted());
}

TEST_F(EngineSupportTest, BridgeIsCleanedUpOnlyWhenTheFlagIsSet) {
    TestAppDir app(Engine::Fake);
    FakeEngine fake("hang\n");
    // A short select timeout keeps the hanging engine from slowing the test; the normal value is
    // put back at the end.
    io_set_select_timeout(20);

    // Never started: the stop leaves the bridge alone.
    abandon_an_engine();
    EXPECT_EQ(reaper_count(), 1u);
    StopEngineSupport(false);
    // Stopping support that was never started leaves the abandoned run with the reaper.
    EXPECT_EQ(reaper_count(), 1u);
    EXPECT_FALSE(EngineSupportStarted());

    // Started: the stop cleans the bridge up, which ends the engine.
    StartEngineSupport();
    StopEngineSupport(false);
    EXPECT_EQ(reaper_count(), 0u);
    // No engine process survives the clean-up of the bridge.
    EXPECT_TRUE(process_list_running().empty());
    io_set_select_timeout(1000);
}

// engines_left at 0 proves the bridge clean-up, which ends the hanging engine, runs before the
// destroyer.
TEST_F(EngineSupportTest, EnginesStillRunningEndBeforeTheKeyringsAreSealed) {
    TestAppDir app(Engine::Fake);
    FakeEngine fake("hang\n");
    io_set_select_timeout(20);
    StartEngineSupport();
    abandon_an_engine();  // it could still be writing a keyring
    ASSERT_EQ(reaper_count(), 1u);
    set_working_keyring_destroyer(destroyer);
    StopEngineSupport(true);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.engines_left, 0u);
    io_set_select_timeout(1000);
}
