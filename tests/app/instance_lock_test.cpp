#include "instance_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "test_support.h"

using testsupport::TempDir;

namespace {

// The exit code of check run in a forked child: another process.
int in_child(const std::function<int()>& check) {
    const pid_t child = fork();
    if (child == 0) _exit(check());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(InstanceLock, SecondProcessInTheFolderIsRefusedUntilTheFirstEnds) {
    TempDir dir;
    const std::string folder = dir.path() + "/";
    InstanceLock first;
    ASSERT_EQ(first.Acquire(folder), INSTANCE_LOCKED);
    EXPECT_EQ(in_child([&] { return InstanceLock().Acquire(folder); }), INSTANCE_RUNNING);

    // Another folder is another installation.
    TempDir other;
    EXPECT_EQ(in_child([&] { return InstanceLock().Acquire(other.path() + "/"); }), INSTANCE_LOCKED);

    struct stat st {};
    ASSERT_EQ(stat((folder + "Tessfold.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(InstanceLock, EndedHolderLeavesTheFolderFree) {
    TempDir dir;
    const std::string folder = dir.path() + "/";
    // A holder that dies without cleaning up (a crash).
    ASSERT_EQ(in_child([&]() -> int {
                  static InstanceLock held;
                  _exit(held.Acquire(folder));
              }),
              INSTANCE_LOCKED);
    InstanceLock next;
    EXPECT_EQ(next.Acquire(folder), INSTANCE_LOCKED);
    EXPECT_TRUE(next.Held());
}

TEST(InstanceLock, LockFileThatIsALinkIsNeverFollowed) {
    TempDir dir;
    const std::string target = dir.file("elsewhere");
    std::filesystem::create_symlink(target, dir.file("Tessfold.lock"));
    InstanceLock lock;
    EXPECT_EQ(lock.Acquire(dir.path() + "/"), INSTANCE_FAILED);
    EXPECT_FALSE(lock.Held());
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(InstanceLock, EngineChildrenDoNotInheritTheLock) {
    TempDir dir;
    const std::string folder = dir.path() + "/";
    // The holder starts a long-lived program and ends: the program must not
    // keep the folder locked.
    const pid_t holder = fork();
    if (holder == 0) {
        InstanceLock lock;
        if (lock.Acquire(folder) != INSTANCE_LOCKED) _exit(1);
        // The pipe closes when the program has been started, not before.
        int started[2];
        if (pipe2(started, O_CLOEXEC) != 0) _exit(1);
        if (fork() == 0) {
            execl("/bin/sleep", "sleep", "3", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(started[1]);
        char c;
        while (read(started[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    int status = 0;
    waitpid(holder, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    InstanceLock next;
    EXPECT_EQ(next.Acquire(folder), INSTANCE_LOCKED);
}
