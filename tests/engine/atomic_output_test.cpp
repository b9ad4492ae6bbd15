// Files written beside their destination: what may be replaced, and what a
// replacement keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "atomic_output.h"
#include "support.h"
#include "test_support.h"

using testsupport::read_file;
using testsupport::write_file;

namespace {

// Runs the whole AtomicOutput sequence of Create, Write and Commit, stopping at the first step
// that fails, so a false result means the destination was not replaced.
bool write_whole(const std::string& destination, const std::string& text) {
    AtomicOutput out(destination, DESTROY_UNLINK);
    return out.Create() && out.Write(text.data(), text.size()) && out.Commit();
}

// Keeps only the permission, set-id and sticky bits (mask 07777), so tests can compare against
// values such as 0640 directly; a path that cannot be stat'ed yields 0.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs check in a child process as the unprivileged user "nobody".
bool as_nobody(const std::function<bool()>& check) {
    // The child changes its group before its user, because once setuid has dropped root it can no
    // longer change its group; its exit status carries check's result, and a failed fork or wait
    // counts as false.
    const pid_t child = fork();
    if (child == 0) _exit(setgid(65534) == 0 && setuid(65534) == 0 && check() ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Three destinations must be refused: a read-only file, a directory and a symlink that points at
// itself. The final listing proves that the refusals left no temporary file beside them.
TEST(AtomicOutput, RefusesWhatMayNotBeReplaced) {
    testsupport::TempDir dir;
    const std::string file = dir.file("file"), folder = dir.file("folder"), loop = dir.file("loop");
    write_file(file, "read-only");
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(symlink("loop", loop.c_str()), 0);
    for (const std::string& destination : {file, folder, loop}) EXPECT_FALSE(write_whole(destination, "new")) << destination;
    EXPECT_EQ(read_file(file), "read-only");
    EXPECT_EQ(testsupport::files_in(dir.path()), (std::vector<std::string>{"file", "folder", "loop"}));
}

TEST(AtomicOutput, RefusesAFileThisProcessMayNotWrite) {
    // Only root can create a file of one owner and then run a check as a different user, so the
    // test is skipped otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
    testsupport::TempDir dir;
    // The directory is opened to everyone so nobody can create a temporary in it; the refusal of
    // theirs must therefore come from that file's own permissions, not the directory's.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string theirs = dir.file("theirs");
    write_file(theirs, "root's");
    ASSERT_EQ(chmod(theirs.c_str(), 0644), 0);  // its owner may write it; nobody may not
    EXPECT_TRUE(as_nobody([&] { return write_whole(dir.file("mine"), "new"); }));
    EXPECT_TRUE(as_nobody([&] { return !write_whole(theirs, "new"); }));
    EXPECT_EQ(read_file(theirs), "root's");
}

TEST(AtomicOutput, AReplacementKeepsTheModeAndALinkStays) {
    testsupport::TempDir dir;
    const std::string file = dir.file("file"), link = dir.file("link"), fresh = dir.file("fresh");
    write_file(file, "old");
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(write_whole(file, "new"));
    EXPECT_EQ(read_file(file), "new");
    // Replacing an existing file keeps its mode of 0640 instead of the private 0600 given to a new
    // file.
    EXPECT_EQ(mode_of(file), 0640u);
    // A new file is private.
    ASSERT_TRUE(write_whole(fresh, "new"));
    EXPECT_EQ(mode_of(fresh), 0600u);
    // Through a link, relative or dangling.
    ASSERT_EQ(symlink("file", link.c_str()), 0);
    ASSERT_TRUE(write_whole(link, "through the link"));
    EXPECT_EQ(read_file(file), "through the link");
    EXPECT_EQ(mode_of(file), 0640u);
    // With the target removed, the link dangles; writing through it must create the target and
    // leave the link itself a symlink, as the lstat check below shows.
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_TRUE(write_whole(link, "made"));
    EXPECT_EQ(read_file(file), "made");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(testsupport::files_in(dir.path()), (std::vector<std::string>{"file", "fresh", "link"}));
}

TEST(AtomicOutput, OnlyThePermissionBitsAreKept) {
    testsupport::TempDir dir;
    const std::string file = dir.file("file");
    // Each mode carries set-user-id, set-group-id or sticky bits, and mode & 0777 drops them:
    // 04755 must come back as 0755 and 06711 as 0711.
    for (const mode_t mode : {04755u, 02770u, 01777u, 06711u}) {
        write_file(file, "old");
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        ASSERT_TRUE(write_whole(file, "new")) << std::oct << mode;
        EXPECT_EQ(mode_of(file), mode & 0777) << std::oct << mode;
    }
}

// The target changes between the reserve and the commit: nothing is
// replaced, the temporary file is gone, and what is there now stays.
TEST(AtomicOutput, ATargetChangedMeanwhileIsNotReplaced) {
    testsupport::TempDir dir;
    const std::string target = dir.file("target"), setuid_file = dir.file("setuid"), other = dir.file("other");
    write_file(setuid_file, "set-id program");
    ASSERT_EQ(chmod(setuid_file.c_str(), 04755), 0);
    // Each case names a change made after the temporary is written, whether a target existed
    // before Create, and what the target should read after the refused Commit.
    struct Case {
        const char* name;
        bool existed;
        std::function<void()> change;
        std::string left;  // what the target reads afterwards
    } cases[] = {
        {"a link swapped in", true,
         [&] {
             unlink(target.c_str());
             // The swapped-in link points at the set-id file; the checks below confirm that file
             // keeps both its contents and its 04755 mode after the refused Commit.
             ASSERT_EQ(symlink("setuid", target.c_str()), 0);
         },
         "set-id program"},
        {"another file renamed over it", true,
         [&] {
             write_file(other, "another");
             ASSERT_EQ(rename(other.c_str(), target.c_str()), 0);
         },
         "another"},
        {"a new file where there was none", false, [&] { write_file(target, "someone's"); }, "someone's"},
        {"a link where there was none", false, [&] { ASSERT_EQ(symlink("setuid", target.c_str()), 0); },
         "set-id program"},
    };
    for (const auto& c : cases) {
        // Each round starts without a target; unlink failing when there is none does no harm.
        unlink(target.c_str());
        if (c.existed) write_file(target, "old");
        AtomicOutput out(target, DESTROY_UNLINK);
        ASSERT_TRUE(out.Create()) << c.name;
        ASSERT_TRUE(out.Write("new", 3)) << c.name;
        c.change();
        EXPECT_FALSE(out.Commit()) << c.name;
        EXPECT_EQ(read_file(target), c.left) << c.name;
        EXPECT_EQ(mode_of(setuid_file), 04755u) << c.name;
    }
    // Only setuid and target remain, so every refused Commit removed its temporary file, and the
    // rename consumed other.
    EXPECT_EQ(testsupport::files_in(dir.path()), (std::vector<std::string>{"setuid", "target"}));
}

TEST(AtomicOutput, LeftoversOfDeadProcessesAreDestroyedOnlyWhenCertainlyOurs) {
    testsupport::TempDir dir;
    // The child is forked and reaped at once, so its pid certainly names a dead process for the
    // .pellucor-<pid>- names below.
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    const std::string prefix = dir.file(".pellucor-" + std::to_string(dead) + "-");
    // stale has the plain random-suffix form. linked is a hard link to the user's file and
    // symlinked is a symlink to it, so both carry the dead pid's prefix while pointing at data
    // that must survive.
    const std::string stale = prefix + "0123456789ab", linked = prefix + "linked", symlinked = prefix + "symlink";
    // live carries this running process's own pid, so it must be kept.
    const std::string precious = dir.file("precious"), live = dir.file(".pellucor-" + std::to_string(getpid()) + "-x");
    write_file(stale, "plaintext");
    write_file(precious, "the user's");
    ASSERT_EQ(link(precious.c_str(), linked.c_str()), 0);
    ASSERT_EQ(symlink("precious", symlinked.c_str()), 0);
    write_file(live, "in use");
    staged_file f;
    // A hidden staged file is reserved and then discarded in the same directory. Afterwards only
    // stale may be gone, and the temporary's name must begin with this process's own prefix.
    ASSERT_TRUE(staged_reserve(&f, dir.file("out"), STAGED_HIDDEN, 0600));
    EXPECT_EQ(f.temp.rfind(dir.file(".pellucor-" + std::to_string(getpid()) + "-"), 0), 0u) << f.temp;
    staged_discard(&f, DESTROY_UNLINK);
    EXPECT_FALSE(testsupport::file_exists(stale));
    EXPECT_EQ(read_file(precious), "the user's");
    EXPECT_EQ(read_file(linked), "the user's");
    EXPECT_EQ(read_file(live), "in use");
    struct stat st;
    EXPECT_TRUE(lstat(symlinked.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
}
