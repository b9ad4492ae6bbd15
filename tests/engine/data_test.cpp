/*
 * Exercises the engine_data object through its public calls: memory buffers that grow on append,
 * copy-on-append for caller-owned memory, append refusals by kind and mode, and reading with
 * unread, rewind and line splitting. It also checks callback sources that report end once and stay
 * ended, loading files under a size limit, writing to files, and releasing with the memory handed
 * back. Each test creates its own object and releases it. File tests work inside a TempDir.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "data.h"
#include "test_support.h"

using testsupport::TempDir;

namespace {
// Builds the string from the explicit length rather than a terminator, so embedded NULs count and
// comparisons are byte-exact.
std::string bytes_of(const engine_data* d) { return std::string(d->data, d->len); }
}  // namespace

TEST(DataObject, AppendingBeyondTheBufferKeepsEveryByte) {
    engine_data* d = nullptr;
    ASSERT_EQ(data_new(&d), GPGME_No_Error);
    const std::string first(500, 'a'), second(2000, 'b');
    ASSERT_EQ(_gpgme_append_data(d, first.data(), first.size()), GPGME_No_Error);
    // private_len is the allocated capacity, not the content length: 500 bytes already take a
    // 1024-byte buffer, so the next 2000 must force a regrow.
    EXPECT_EQ(d->private_len, 1024u);
    ASSERT_EQ(_gpgme_append_data(d, second.data(), second.size()), GPGME_No_Error);
    EXPECT_EQ(bytes_of(d), first + second);
    data_release(d);
}

TEST(DataObject, AppendingToCallerMemoryCopiesItFirst) {
    const char caller[] = "caller bytes";
    engine_data* d = nullptr;
    ASSERT_EQ(data_new_from_mem(&d, caller, 6, false), GPGME_No_Error);
    ASSERT_EQ(data_append_string(d, " more"), GPGME_No_Error);
    EXPECT_EQ(bytes_of(d), "caller more");
    EXPECT_STREQ(caller, "caller bytes");
    data_release(d);
}

TEST(DataObject, AppendRefusesCallbacksAndOutboundData) {
    engine_data* cb = nullptr;
    auto never = [](void*, char*, size_t, size_t*) { return 1; };
    ASSERT_EQ(data_new_with_read_cb(&cb, never, nullptr), GPGME_No_Error);
    // Callback-backed data rejects appending by its kind, while memory data switched to output
    // mode rejects it by mode, so the two errors differ.
    EXPECT_EQ(_gpgme_append_data(cb, "x", 1), GPGME_Invalid_Type);
    engine_data* out = nullptr;
    data_new_from_mem(&out, "abc", 3, true);
    data_set_mode(out, DATA_MODE_OUT);
    EXPECT_EQ(_gpgme_append_data(out, "x", 1), GPGME_Invalid_Mode);
    data_release(cb);
    data_release(out);
}

TEST(DataObject, ReadRewindUnreadAndLines) {
    engine_data* d = nullptr;
    data_new_from_mem(&d, "one\ntwo\n", 8, true);
    char buf[16];
    EXPECT_EQ(data_read_line(d, buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "one\n");
    size_t n = 0;
    EXPECT_EQ(data_read(d, buf, 2, &n), GPGME_No_Error);
    EXPECT_EQ(n, 2u);
    // After reading "one\n" and "tw" the position is 6; stepping back 3 lands on the newline, and
    // stepping back 99 is refused because it passes the start.
    EXPECT_EQ(data_unread(d, buf, 3), GPGME_No_Error);
    EXPECT_EQ(data_unread(d, buf, 99), GPGME_Invalid_Value);
    EXPECT_EQ(data_read_line(d, buf, sizeof buf), 1u);  // back at the newline of "one"
    EXPECT_STREQ(buf, "\n");
    data_rewind(d);
    EXPECT_EQ(data_read(d, buf, sizeof buf, &n), GPGME_No_Error);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(data_read(d, buf, sizeof buf, &n), GPGME_EOF);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(data_is_at_end(d));
    data_release(d);
}

TEST(DataObject, CallbackDataEndsOnceAndRewinds) {
    struct Source {
        int calls = 0;
    } src;
    auto cb = [](void* v, char* buf, size_t, size_t* nread) {
        auto* s = static_cast<Source*>(v);
        // The callbacks numbered 0 and 1 yield one byte each; the callback numbered 2 returns
        // nonzero, which the reader maps to GPGME_EOF.
        if (s->calls++ == 2) return 1;
        buf[0] = 'z';
        *nread = 1;
        return 0;
    };
    engine_data* d = nullptr;
    ASSERT_EQ(data_new_with_read_cb(&d, cb, &src), GPGME_No_Error);
    EXPECT_EQ(data_get_mode(d), DATA_MODE_OUT);
    char buf[4];
    size_t n = 0;
    EXPECT_EQ(data_read(d, buf, 4, &n), GPGME_No_Error);
    EXPECT_EQ(data_read(d, buf, 4, &n), GPGME_No_Error);
    EXPECT_EQ(data_read(d, buf, 4, &n), GPGME_EOF);
    EXPECT_EQ(data_read(d, buf, 4, &n), GPGME_EOF);
    // Three calls after four reads show that once end is reached, later reads return EOF without
    // calling the source again.
    EXPECT_EQ(src.calls, 3);
    // Data from a callback cannot be pushed back, though rewinding it clears the end state.
    EXPECT_EQ(data_unread(d, buf, 1), GPGME_General_Error);
    EXPECT_EQ(data_rewind(d), GPGME_No_Error);
    EXPECT_FALSE(data_is_at_end(d));
    data_release(d);
}

TEST(DataObject, FilesUpToSixteenMebibytesAreRead) {
    TempDir dir;
    struct Case {
        size_t size;
        engine_error expected;
    } cases[] = {{0, GPGME_No_Error}, {data_file_limit, GPGME_No_Error}, {data_file_limit + 1, GPGME_General_Error}};
    for (const auto& c : cases) {
        const std::string path = dir.file("f" + std::to_string(c.size));
        std::string content(c.size, '\0');
        // Sparse nonzero bytes make an offset error in loading show up in the comparison, which a
        // buffer of only zeros would hide.
        for (size_t i = 0; i < content.size(); i += 4093) content[i] = static_cast<char>(i);
        testsupport::write_file(path, content);
        engine_data* d = nullptr;
        ASSERT_EQ(data_new_from_file(&d, path.c_str()), c.expected) << c.size;
        if (c.expected == GPGME_No_Error) {
            EXPECT_EQ(data_kind(d), DATA_KIND_MEM);
            EXPECT_TRUE(bytes_of(d) == content);
        } else {
            EXPECT_EQ(d, nullptr);
        }
        data_release(d);
    }
    engine_data* d = nullptr;
    EXPECT_EQ(data_new_from_file(&d, dir.file("missing").c_str()), GPGME_File_Error);
    EXPECT_EQ(data_new_from_file(&d, dir.path().c_str()), GPGME_File_Error);
    // A FIFO without a writer is read as empty, never waited on.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(data_new_from_file(&d, dir.file("fifo").c_str()), GPGME_No_Error);
    EXPECT_EQ(bytes_of(d), "");
    data_release(d);
}

// The reader of plain files: regular files within the limit only; a FIFO
// is refused without being waited on.
TEST(RegularFileReader, RefusesWhatIsNotARegularFileWithinTheLimit) {
    TempDir dir;
    testsupport::write_file(dir.file("ten"), "0123456789");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        size_t limit;
        engine_error expected;
    } cases[] = {{dir.file("ten"), 10, GPGME_No_Error},    {dir.file("ten"), 9, GPGME_General_Error},
                 {dir.file("fifo"), 100, GPGME_File_Error}, {dir.path(), 100, GPGME_File_Error},
                 {dir.file("missing"), 100, GPGME_File_Error}};
    for (const auto& c : cases) {
        std::string bytes;
        EXPECT_EQ(read_regular_file(c.path.c_str(), c.limit, bytes), c.expected) << c.path << " " << c.limit;
        if (c.expected == GPGME_No_Error) {
            EXPECT_EQ(bytes, "0123456789");
        }
    }
}

TEST(DataObject, QuotesAreNeverStrippedFromFileNames) {
    TempDir dir;
    testsupport::write_file(dir.file("\"q\""), "quoted");
    // A file named plain q exists too, so reading "quoted" proves the quotes were kept rather than
    // stripped.
    testsupport::write_file(dir.file("q"), "plain");
    engine_data* d = nullptr;
    ASSERT_EQ(data_new_from_file(&d, dir.file("\"q\"").c_str()), GPGME_No_Error);
    EXPECT_EQ(bytes_of(d), "quoted");
    data_release(d);
}

TEST(DataObject, ToFileWritesTextUpToTheFirstNul) {
    TempDir dir;
    engine_data* d = nullptr;
    // Nine bytes with a NUL at offset 4; only the four bytes before it reach the file.
    data_new_from_mem(&d, "text\0tail", 9, true);
    EXPECT_EQ(data_to_file(d, dir.file("out").c_str()), GPGME_No_Error);
    EXPECT_EQ(testsupport::read_file(dir.file("out")), "text");
    data_new_from_mem(&d, "x", 1, true);
    // A path through a missing directory cannot be opened, which yields GPGME_File_Error.
    EXPECT_EQ(data_to_file(d, dir.file("no/such/dir").c_str()), GPGME_File_Error);
}

TEST(DataObject, ReleaseAndGetMemAppendsNul) {
    engine_data* d = nullptr;
    data_new_from_mem(&d, "abc", 3, true);
    size_t len = 0;
    char* mem = data_release_and_get_mem(d, &len);
    // The returned length excludes the terminator that lets STREQ work, and the caller owns the
    // block and frees it with free.
    EXPECT_EQ(len, 3u);
    EXPECT_STREQ(mem, "abc");
    std::free(mem);
}
