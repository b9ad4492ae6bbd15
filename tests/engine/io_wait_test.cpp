/*
 * Tests the bridge's low-level descriptor layer: handles_select over arrays of select_entry, pipe
 * reads at end of file, close notifications, which owner closes descriptors when the engine is
 * torn down, and the per-context limit of the wait table. The select time-out and the wait table
 * are process-wide. Tests that change them put them back before ending (time-out to 1000, table
 * emptied), since later tests share them. Pipe owns both ends of a pipe for one test and closes
 * them through handle_close.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "context.h"
#include "io.h"
#include "rungpg.h"
#include "test_support.h"
#include "util.h"
#include "wait.h"

namespace {

// A test that closes an end itself sets it to -1. The destructor's handle_close then just returns
// -1 for that end instead of closing a number that may have been reused.
struct Pipe {
    Pipe() { EXPECT_EQ(pipe_create(fds, 1), 0); }
    ~Pipe() {
        handle_close(fds[0]);
        handle_close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

// Only fd and for_read are set here; every other field keeps select_entry's default.
select_entry reader(int fd) {
    select_entry e;
    e.fd = fd;
    e.for_read = true;
    return e;
}

}  // namespace

// Both real entries are frozen and the third has no descriptor, so nothing is left to poll. A wait
// would run into the minute-long time-out, so a prompt return of 0 shows that none happened.
TEST(HandlesSelect, OnlyFrozenEntriesReturnAtOnce) {
    Pipe p;
    std::vector<select_entry> entries{reader(p.fds[0]), reader(p.fds[0])};
    for (auto& e : entries) e.frozen = true;
    select_entry unused;  // descriptor -1 is skipped
    entries.push_back(unused);
    io_set_select_timeout(60000);
    EXPECT_EQ(handles_select(entries.data(), entries.size()), 0);
    // Restores the shared time-out to the 1000 the other tests also restore.
    io_set_select_timeout(1000);
}

// All entries watch the same read end, made readable by one byte that is never read. Each of the
// 64 is signalled and counted. Adding a 65th makes the same call return -1.
TEST(HandlesSelect, MoreThanSixtyFourObjectsFail) {
    Pipe p;
    std::vector<select_entry> entries(64, reader(p.fds[0]));
    write(p.fds[1], "x", 1);
    EXPECT_EQ(handles_select(entries.data(), entries.size()), 64);
    entries.push_back(reader(p.fds[0]));
    EXPECT_EQ(handles_select(entries.data(), entries.size()), -1);
}

// quiet has nothing to read, the closed pipe's number is no longer open, and the write end of an
// empty pipe is writable. That leaves exactly one signalled entry. For the invalid entry,
// handles_select clears for_read rather than failing the whole call.
TEST(HandlesSelect, ReadyEntriesAreSignalledAndInvalidOnesDropped) {
    Pipe quiet, ready;
    int closed[2];
    ASSERT_EQ(pipe(closed), 0);
    close(closed[0]);
    close(closed[1]);
    select_entry writer;
    writer.fd = ready.fds[1];
    writer.for_write = true;
    std::vector<select_entry> entries{reader(quiet.fds[0]), reader(closed[0]), writer};
    EXPECT_EQ(handles_select(entries.data(), entries.size()), 1);
    EXPECT_FALSE(entries[0].signaled);
    EXPECT_FALSE(entries[1].for_read);  // invalid descriptor removed
    EXPECT_TRUE(entries[2].signaled);
}

// After the write end closes, the first read gets both bytes and each later read returns 0 at
// once. A read that waited would stall the test. Setting fds[1] to -1 stops the destructor from
// closing it a second time.
TEST(PipeRead, EndOfFileIsReportedAgainWithoutWaiting) {
    Pipe p;
    ASSERT_EQ(write(p.fds[1], "ab", 2), 2);
    handle_close(p.fds[1]);
    p.fds[1] = -1;
    char buf[8];
    EXPECT_EQ(pipe_read(p.fds[0], buf, sizeof buf), 2);
    EXPECT_EQ(pipe_read(p.fds[0], buf, sizeof buf), 0);
    EXPECT_EQ(pipe_read(p.fds[0], buf, sizeof buf), 0);
}

TEST(CloseNotify, HandlerRunsOnceWhenTheDescriptorCloses) {
    int fds[2];
    ASSERT_EQ(pipe_create(fds, 0), 0);
    // The handler lambda captures nothing, so it reports through a static. The static is reset
    // here so that a repeated run starts from -1.
    static int notified = -1;
    notified = -1;
    ASSERT_EQ(close_notify_set(fds[0], [](int fd, void*) { notified = fd; }, nullptr), 0);
    // The handler has run by the time handle_close returns, and it received the descriptor being
    // closed.
    EXPECT_EQ(handle_close(fds[0]), 0);
    EXPECT_EQ(notified, fds[0]);
    EXPECT_EQ(handle_close(fds[1]), 0);
    EXPECT_EQ(handle_close(-1), -1);
}

// A context that holds its runner across every teardown sequence of the
// bridge closes its own descriptors, and only those: files opened after the
// teardown stay open and unchanged.
TEST(Teardown, DescriptorsAreClosedOnlyByTheirOwner) {
    // Each sequence runs while the context's runner still holds its descriptors, before the
    // operation is failed and the context released.
    const std::vector<std::pair<const char*, void (*)()>> sequences = {
        {"init", [] { engine_init(); }},
        {"cleanup then init", [] { engine_cleanup(); engine_init(); }},
    };
    testsupport::TempDir dir;
    for (const auto& [name, teardown] : sequences) {
        SCOPED_TRACE(name);
        engine_ctx* ctx = nullptr;
        engine_process* runner = nullptr;
        ASSERT_EQ(ctx_new(&ctx), GPGME_No_Error);
        ASSERT_EQ(ctx_op_begin(ctx, &runner), GPGME_No_Error);
        runner_set_colon_handler(runner, [](void*, char*) {}, nullptr);
        teardown();
        // Files opened after the teardown may take numbers the teardown freed. If ctx_op_fail or
        // ctx_release closed the runner's old numbers again, these files would be shut or, after
        // reuse, point at something else.
        std::vector<std::pair<int, std::string>> files;
        for (int i = 0; i < 6; ++i) {
            const std::string path = dir.file(std::to_string(i));
            testsupport::write_file(path, "unrelated " + std::to_string(i));
            files.emplace_back(open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
        }
        ctx_op_fail(ctx, GPGME_General_Error);
        ctx_release(ctx);
        for (const auto& [fd, path] : files) {
            struct stat by_fd, by_path;
            ASSERT_EQ(fstat(fd, &by_fd), 0) << path;
            ASSERT_EQ(stat(path.c_str(), &by_path), 0);
            // Comparing the inode seen through the descriptor with the one seen by path catches a
            // descriptor that was closed and reopened on another file.
            EXPECT_EQ(by_fd.st_ino, by_path.st_ino);
            char buf[32] = {};
            EXPECT_GT(pread(fd, buf, sizeof buf - 1, 0), 0);
            // Each path ends in its own digit, so the expected content is rebuilt from that
            // character. For example, ".../3" must read "unrelated 3".
            EXPECT_EQ(std::string(buf), "unrelated " + path.substr(path.size() - 1));
            close(fd);
        }
    }
}

// With a null context, descriptors 1000 to 1049 are all registered under one pid and the 51st is
// refused with GPGME_Too_Many_Procs. Removing the pid drops all 50 at once, so the shared table
// ends empty.
TEST(WaitTable, FiftyFirstDescriptorIsRefused) {
    const pid_t fake_pid = 0x7ffffff0;
    auto handler = [](void*, pid_t, int) { return 0; };
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(wait_add_handler(nullptr, handler, nullptr, fake_pid, 1000 + i, 1), GPGME_No_Error);
    EXPECT_EQ(wait_fd_count(), 50u);
    EXPECT_EQ(wait_add_handler(nullptr, handler, nullptr, fake_pid, 2000, 1), GPGME_Too_Many_Procs);
    wait_remove_process(nullptr, fake_pid);
    EXPECT_EQ(wait_fd_count(), 0u);
}

TEST(WaitTable, EachContextHasItsOwnFiftyDescriptors) {
    // One wait watches one context's descriptors: the others never count.
    const pid_t fake_pid = 0x7ffffff0;
    auto handler = [](void*, pid_t, int) { return 0; };
    engine_ctx* ctxs[3] = {};
    for (auto*& c : ctxs) ASSERT_EQ(ctx_new(&c), GPGME_No_Error);
    // Descriptors 1000–1049, 2000–2049 and 3000–3049 keep the contexts apart. Each context refuses
    // its own 51st (9000, 9001, 9002) whatever the others hold, while wait_fd_count sums all
    // three, giving 150.
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(wait_add_handler(ctxs[k], handler, nullptr, fake_pid, 1000 * (k + 1) + i, 1),
                      GPGME_No_Error);
        EXPECT_EQ(wait_add_handler(ctxs[k], handler, nullptr, fake_pid, 9000 + k, 1), GPGME_Too_Many_Procs);
    }
    EXPECT_EQ(wait_fd_count(), 150u);
    for (auto* c : ctxs) {
        // Entries are removed before their context is released, which brings the table back to 0.
        wait_remove_process(c, fake_pid);
        ctx_release(c);
    }
    EXPECT_EQ(wait_fd_count(), 0u);
}
