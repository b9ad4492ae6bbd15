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

bool write_whole(const std::string& destination, const std::string& text) {
    AtomicOutput out(destination, DESTROY_UNLINK);
    return out.Create() && out.Write(text.data(), text.size()) && out.Commit();
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs check in a child process as the unprivileged user "nobody".
bool as_nobody(const std::function<bool()>& check) {
    const pid_t child = fork();
    if (child == 0) _exit(setgid(65534) == 0 && setuid(65534) == 0 && check() ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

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
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
    testsupport::TempDir dir;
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
    EXPECT_EQ(mode_of(file), 0640u);
    // A new file is private.
    ASSERT_TRUE(write_whole(fresh, "new"));
    EXPECT_EQ(mode_of(fresh), 0600u);
    // Through a link, relative or dangling.
    ASSERT_EQ(symlink("file", link.c_str()), 0);
    ASSERT_TRUE(write_whole(link, "through the link"));
    EXPECT_EQ(read_file(file), "through the link");
    EXPECT_EQ(mode_of(file), 0640u);
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_TRUE(write_whole(link, "made"));
    EXPECT_EQ(read_file(file), "made");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(testsupport::files_in(dir.path()), (std::vector<std::string>{"file", "fresh", "link"}));
}
