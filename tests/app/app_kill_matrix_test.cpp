// The kill matrix of the whole program: a child runs the start-up, the key
// cache build and the shut-down, killed right before its Nth file-changing
// call, for every N; the next normal run must find every key it found
// before, by fingerprint.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "child_run.h"
#include "rich_keys.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testsupport::copy_folder;
using testsupport::ending;
using testsupport::Scratch;
using testsupport::spawn_and_wait;

namespace {

struct run_result {
    ending end;
    std::vector<std::string> keys;  // "pub:<fpr>", "sec:<fpr>"
};

// One run of the step program, killed before call kill_at (0: never).
run_result run_program(const Scratch& scratch, const std::string& app, long kill_at, long* calls = nullptr) {
    const std::string count_file = scratch / "calls";
    std::string output;
    run_result result;
    result.end = spawn_and_wait({PELLUCOR_APP_STEP, app},
                                {std::string("LD_PRELOAD=") + PELLUCOR_KILL_SHIM,
                                 "PELLUCOR_KILL_AT=" + std::to_string(kill_at),
                                 "PELLUCOR_CALL_COUNT=" + count_file},
                                &output);
    if (calls) *calls = std::stol(testsupport::read_file(count_file));
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("pub:") || line.starts_with("sec:")) result.keys.push_back(line);
    return result;
}

// The states a run starts from, made once: "first" the test keys as plain
// keyrings with no database yet; "stored" as a clean shut-down leaves them;
// "interrupted" a run that imported a key after its start-up and died
// without a shut-down.
class AppKillMatrix : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        scratch_ = new Scratch;
        const Scratch& s = *scratch_;
        {
            const testsupport::TestAppDir keys;
            copy_folder(keys.path(), s / "first");
        }
        copy_folder(s / "first", s / "stored");
        ASSERT_EQ(run_program(s, s / "stored", 0).end.exit_code, 0);
        const std::string app = s / "interrupted";
        copy_folder(s / "stored", app);
        ASSERT_EQ(spawn_and_wait({PELLUCOR_APP_STEP, app, "crash"}, {}, nullptr).exit_code, 0);
        const std::string carol = testsupport::foreign_public_key("Carol", "carol@example.org");
        ASSERT_EQ(testsupport::run_gpg1(app + "/Encrypt", {"--batch", "--import"}, carol), 0);
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }

    static Scratch* scratch_;
};

Scratch* AppKillMatrix::scratch_ = nullptr;

}  // namespace

TEST_P(AppKillMatrix, NoKillPointLosesAKey) {
    const Scratch& s = *scratch_;
    const std::string state = s / GetParam();
    const std::string app = s / "run";

    copy_folder(state, app);
    long calls = 0;
    const run_result whole = run_program(s, app, 0, &calls);
    ASSERT_EQ(whole.end.exit_code, 0);
    ASSERT_GT(calls, 0);
    ASSERT_FALSE(whole.keys.empty());
    RecordProperty("kill_points", static_cast<int>(calls));

    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("killed before file-changing call " + std::to_string(n) + " of " + std::to_string(calls));
        copy_folder(state, app);
        EXPECT_TRUE(run_program(s, app, n).end.killed);
        const run_result next = run_program(s, app, 0);
        EXPECT_EQ(next.end.exit_code, 0);
        EXPECT_EQ(next.keys, whole.keys);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(States, AppKillMatrix, ::testing::Values("first", "stored", "interrupted"));
