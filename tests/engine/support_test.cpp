// The engine support module: its version, start and stop, the destruction
// of files and FileExists.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support.h"
#include "test_support.h"

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// lstat does not follow links, so a symbolic link counts as present even when it dangles. The link
// tests need this.
bool present(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Some bytes that are not zero, longer than one overwrite chunk.
std::string key_material(size_t n) {
    std::string s(n, '\0');
    // The letters cycle from A to Z, so no byte is ever zero. A file that reads back as all zeros
    // therefore shows it was overwritten.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 26);
    return s;
}

// The whole content of the open file.
std::string content_of(int fd) {
    std::string out;
    char buf[65536];
    // pread reads from an explicit offset and stops at end of file (0) or on error (-1). The
    // witness descriptor's own offset is never moved.
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
        at += n;
    }
}

}  // namespace

TEST(EngineSupport, VersionIsTheExpectedText) {
    EXPECT_STREQ(engine_support_version(), "0.8.0");
    EXPECT_STREQ(engine_support_expected_version, "0.8.0");
}

// Stopping first makes the test independent of whatever state earlier tests left behind.
TEST(EngineSupport, StartAndStopSetAndClearTheStartedState) {
    engine_support_stop();
    EXPECT_FALSE(engine_support_started());
    engine_support_start();
    EXPECT_TRUE(engine_support_started());
    engine_support_stop();
    EXPECT_FALSE(engine_support_started());
}

TEST(DestroyFile, KeyMaterialIsOverwrittenOverItsWholeLengthThenRemoved) {
    TempDir dir;
    const std::string path = dir.file("secring.gpg");
    const std::string bytes = key_material(200000);
    write_file(path, bytes);
    // Because the witness holds the file open, its data stays readable after the name is removed.
    // Reading 200000 zero bytes shows every byte was overwritten and the length kept.
    const int witness = open(path.c_str(), O_RDONLY);  // sees the file after its name went
    ASSERT_NE(witness, -1);

    EXPECT_FALSE(engine_support_destroy_file(path.c_str(), DESTROY_OVERWRITE));
    EXPECT_FALSE(present(path));
    EXPECT_EQ(content_of(witness), std::string(bytes.size(), '\0'));
    close(witness);
}

TEST(DestroyFile, ContentStillNamedElsewhereIsNotOverwritten) {
    // A second name of the file (a keyring kept aside while the engine
    // changes it) still needs the content: only this name goes.
    TempDir dir;
    const std::string path = dir.file("pubring.gpg.kept.tmp"), ring = dir.file("pubring.gpg");
    write_file(path, "public keys");
    // With a link count of 2, only the name passed in is removed. The content reachable through
    // ring stays unchanged.
    ASSERT_EQ(link(path.c_str(), ring.c_str()), 0);
    EXPECT_FALSE(engine_support_destroy_file(path.c_str(), DESTROY_OVERWRITE));
    EXPECT_FALSE(present(path));
    EXPECT_EQ(read_file(ring), "public keys");
}

TEST(DestroyFile, ReadOnlyKeyMaterialIsStillOverwrittenAndRemoved) {
    TempDir dir;
    const std::string path = dir.file("pubring.bak");
    write_file(path, "secret");
    // At mode 0400 the file has no write permission, yet it must still end as six zero bytes and
    // be removed.
    ASSERT_EQ(chmod(path.c_str(), 0400), 0);
    const int witness = open(path.c_str(), O_RDONLY);
    ASSERT_NE(witness, -1);

    EXPECT_FALSE(engine_support_destroy_file(path.c_str(), DESTROY_OVERWRITE));
    EXPECT_FALSE(present(path));
    EXPECT_EQ(content_of(witness), std::string(6, '\0'));
    close(witness);
}

TEST(DestroyFile, EmptyKeyMaterialIsRemoved) {
    TempDir dir;
    const std::string path = dir.file("empty");
    write_file(path, "");
    // There is nothing to overwrite, but the name is still removed and false is returned.
    EXPECT_FALSE(engine_support_destroy_file(path.c_str(), DESTROY_OVERWRITE));
    EXPECT_FALSE(present(path));
}

TEST(DestroyFile, ModeZeroOnlyUnlinks) {
    TempDir dir;
    const std::string path = dir.file("source.txt");
    const std::string witness = dir.file("witness");
    write_file(path, "plain source");
    ASSERT_EQ(link(path.c_str(), witness.c_str()), 0);

    // DESTROY_UNLINK only removes the name. The hard link shows the content was left untouched.
    EXPECT_FALSE(engine_support_destroy_file(path.c_str(), DESTROY_UNLINK));
    EXPECT_FALSE(present(path));
    EXPECT_EQ(read_file(witness), "plain source");
}

TEST(DestroyFile, SymbolicLinkIsOnlyUnlinkedAndItsTargetStaysIntact) {
    TempDir dir;
    const std::string target = dir.file("target");
    const std::string link_path = dir.file("link");
    write_file(target, "keep me");
    ASSERT_EQ(symlink(target.c_str(), link_path.c_str()), 0);

    // The link itself goes, not what it points to, so the target keeps its content.
    EXPECT_FALSE(engine_support_destroy_file(link_path.c_str(), DESTROY_OVERWRITE));
    EXPECT_FALSE(present(link_path));
    EXPECT_EQ(read_file(target), "keep me");
}

TEST(DestroyFile, DanglingSymbolicLinkIsUnlinked) {
    TempDir dir;
    const std::string link_path = dir.file("link");
    ASSERT_EQ(symlink(dir.file("nothing").c_str(), link_path.c_str()), 0);
    EXPECT_FALSE(engine_support_destroy_file(link_path.c_str(), DESTROY_OVERWRITE));
    EXPECT_FALSE(present(link_path));
}

TEST(DestroyFile, SpecialFileIsOnlyUnlinkedWithoutBeingOpened) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing would block without a reader.
    EXPECT_FALSE(engine_support_destroy_file(fifo.c_str(), DESTROY_OVERWRITE));
    EXPECT_FALSE(present(fifo));
}

TEST(DestroyFile, PathWithoutFileIsAllowed) {
    TempDir dir;
    // false means nothing is left at the path. That holds for a missing file, a missing parent
    // directory, an empty path and a null path.
    EXPECT_FALSE(engine_support_destroy_file(dir.file("missing").c_str(), DESTROY_OVERWRITE));
    EXPECT_FALSE(engine_support_destroy_file(dir.file("missing").c_str(), DESTROY_UNLINK));
    EXPECT_FALSE(engine_support_destroy_file(dir.file("missing/below").c_str(), DESTROY_OVERWRITE));
    EXPECT_FALSE(engine_support_destroy_file("", DESTROY_OVERWRITE));
    EXPECT_FALSE(engine_support_destroy_file(nullptr, DESTROY_OVERWRITE));
}

TEST(DestroyFile, FileBelowAFileIsNoFile) {
    TempDir dir;
    write_file(dir.file("plain"), "x");
    // A path below a regular file names nothing, so the call returns false and plain keeps its
    // content.
    EXPECT_FALSE(engine_support_destroy_file(dir.file("plain/below").c_str(), DESTROY_OVERWRITE));
    EXPECT_EQ(read_file(dir.file("plain")), "x");
}

TEST(DestroyFile, DirectoryIsReportedAsRemaining) {
    TempDir dir;
    const std::string sub = dir.file("folder");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    write_file(sub + "/inside", "x");
    // true, in both modes, reports that something remains: the directory and its contents stay
    // intact.
    EXPECT_TRUE(engine_support_destroy_file(sub.c_str(), DESTROY_OVERWRITE));
    EXPECT_TRUE(engine_support_destroy_file(sub.c_str(), DESTROY_UNLINK));
    EXPECT_TRUE(present(sub));
    EXPECT_EQ(read_file(sub + "/inside"), "x");
}

TEST(FileExistsTest, RegularFilesAndLinksToThemExistDirectoriesDoNot) {
    TempDir dir;
    write_file(dir.file("file"), "x");
    ASSERT_EQ(symlink(dir.file("file").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("none").c_str(), dir.file("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // FileExists follows links: a link to a file counts, a dangling link does not. A FIFO counts,
    // while a directory and an empty path do not.
    EXPECT_TRUE(FileExists(dir.file("file")));
    EXPECT_TRUE(FileExists(dir.file("link")));
    EXPECT_TRUE(FileExists(dir.file("fifo")));
    EXPECT_FALSE(FileExists(dir.file("dangling")));
    EXPECT_FALSE(FileExists(dir.file("none")));
    EXPECT_FALSE(FileExists(dir.path()));
    EXPECT_FALSE(FileExists(""));
}
