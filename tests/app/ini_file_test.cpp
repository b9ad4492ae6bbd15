// The INI reader and writer: case, blanks, comments and other lines kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "ini_file.h"
#include "test_support.h"

using testsupport::read_file;
using testsupport::write_file;

namespace {

// Each test gets a fresh TempDir; path() is t.ini inside it, and dir_.file names other files
// beside it.
class IniFileTest : public ::testing::Test {
protected:
    std::string path() const { return dir_.file("t.ini"); }
    testsupport::TempDir dir_;
};

}  // namespace

TEST_F(IniFileTest, Reads) {
    // Input holds a comment line before any section, a padded value ending in CRLF, an empty
    // value, a '#' line, and a second section that differs from the first only in case.
    write_file(path(),
               "; comment=1\n[Settings]\nKey = value with blanks  \r\nEmpty=\n#Hidden=1\n"
               "[Other]\nKey=other\n[settings]\nKey=second section\n");
    const struct {
        const char* section;
        const char* key;
        std::optional<std::string> value;
    } cases[] = {
        {"Settings", "Key", "value with blanks"},
        {"SETTINGS", "key", "value with blanks"},
        {"Settings", "Empty", ""},
        {"Settings", "Hidden", std::nullopt},
        {"Settings", "; comment", std::nullopt},
        {"Other", "Key", "other"},
        {"Missing", "Key", std::nullopt},
    };
    // Expected results show that section and key match without regard to case, trailing blanks and
    // the \r are trimmed, ';' and '#' lines are never keys, and the first matching section wins:
    // Settings/Key never reads "second section".
    for (const auto& c : cases)
        EXPECT_EQ(ini::ReadValue(path(), c.section, c.key), c.value) << c.section << "/" << c.key;
    // A file that does not exist reads as no value rather than as an error.
    EXPECT_EQ(ini::ReadValue(dir_.file("none.ini"), "Settings", "Key"), std::nullopt);
}

TEST_F(IniFileTest, WritesOnlyTheKeysLine) {
    write_file(path(), "; keep this comment\n[Settings]\nA=1\n; inside\nb=2\n\n[Other]\nA=3\n");
    // "settings"/"B" matches the existing "b=2" line, which is replaced in place, with the key
    // written as given: "B=20".
    ASSERT_TRUE(ini::WriteValue(path(), "settings", "B", "20"));
    // A new key is appended after the section's last key line, before its blank line, so "C=30"
    // follows "B=20" and the comments stay put.
    ASSERT_TRUE(ini::WriteValue(path(), "Settings", "C", "30"));
    // A missing section is appended at the end of the file; an empty value still writes "D=".
    ASSERT_TRUE(ini::WriteValue(path(), "New", "D", ""));
    EXPECT_EQ(read_file(path()),
              "; keep this comment\n[Settings]\nA=1\n; inside\nB=20\nC=30\n\n[Other]\nA=3\n[New]\nD=\n");
    // A new file is private; a replaced one keeps its mode.
    ASSERT_TRUE(ini::WriteValue(dir_.file("new.ini"), "S", "K", "1"));
    struct stat st;
    ASSERT_EQ(stat(dir_.file("new.ini").c_str(), &st), 0);
    // A file that did not exist is created with mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(chmod(path().c_str(), 0640), 0);
    ASSERT_TRUE(ini::WriteValue(path(), "S", "K", "1"));
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    // A file that is replaced takes over the mode of the file it replaces, here 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Any CR or LF in a value or section name makes WriteValue fail, and the file stays byte for byte
// as it was.
TEST_F(IniFileTest, RefusesLineBreaksThatWouldForgeLines) {
    write_file(path(), "[S]\nK=1\n");
    EXPECT_FALSE(ini::WriteValue(path(), "S", "K", "2\n[Database Settings]\nDBKey=x"));
    EXPECT_FALSE(ini::WriteValue(path(), "S\r", "K", "2"));
    EXPECT_EQ(read_file(path()), "[S]\nK=1\n");
}

TEST_F(IniFileTest, ByteOrderMarkIsSkippedWhenReadingAndKeptWhenWriting) {
    const std::string bom = "\xEF\xBB\xBF";
    write_file(path(), bom + "[Database Settings]\nDBKey=0123abcd\n[Settings]\nA=1\n");
    // The mark is skipped, so the first section's name still matches.
    EXPECT_EQ(ini::ReadValue(path(), "Database Settings", "DBKey"), "0123abcd");
    ASSERT_TRUE(ini::WriteValue(path(), "Database Settings", "DBKey", "new"));
    ASSERT_TRUE(ini::WriteValue(path(), "Database Settings", "DBName", "Tessfold"));
    // After both a replace and an append the mark is still the file's first three bytes.
    EXPECT_EQ(read_file(path()), bom + "[Database Settings]\nDBKey=new\nDBName=Tessfold\n[Settings]\nA=1\n");
}

TEST_F(IniFileTest, ReadOnlyFileIsNotReplaced) {
    write_file(path(), "[S]\nK=1\n");
    ASSERT_EQ(chmod(path().c_str(), 0444), 0);
    // Neither a replace nor an append goes through on a file without write permission, even though
    // the folder would allow a new file.
    EXPECT_FALSE(ini::WriteValue(path(), "S", "K", "2"));
    EXPECT_FALSE(ini::WriteValue(path(), "S", "New", "2"));
    EXPECT_EQ(read_file(path()), "[S]\nK=1\n");
    struct stat st;
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    // The refused write leaves the mode as it was.
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_F(IniFileTest, FileThatCannotBeReadIsNotReplaced) {
    // Switching to another user id in the child needs root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // The folder is opened to all users so the child, under another id, can create the file.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    // Its owner may write it but not read it: a rewrite would keep one key.
    const pid_t child = fork();
    if (child == 0) {
        // held records whether the switch of group and user succeeded; the child exits 0 only if
        // it did, the chmod to write-only worked, the write was refused and the read found
        // nothing.
        const bool held = setgid(65534) == 0 && setuid(65534) == 0;
        write_file(path(), "[S]\nK=1\n");
        _exit(held && chmod(path().c_str(), 0200) == 0 && !ini::WriteValue(path(), "S", "New", "2") &&
                      !ini::ReadValue(path(), "S", "K")
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent, as root, sees the content unchanged.
    EXPECT_EQ(read_file(path()), "[S]\nK=1\n");
}

TEST_F(IniFileTest, KeepsTheLineEndsOfTheFile) {
    // A CRLF file: replaced, appended and new-section lines all end with CRLF, and a read still
    // strips the \r from the value.
    write_file(path(), "[Database Settings]\r\nDBKey=old\r\n[Settings]\r\nA=1\r\n");
    ASSERT_TRUE(ini::WriteValue(path(), "Database Settings", "DBKey", "new"));
    ASSERT_TRUE(ini::WriteValue(path(), "Settings", "B", "2"));
    ASSERT_TRUE(ini::WriteValue(path(), "PgpSettings", "C", "3"));
    EXPECT_EQ(read_file(path()),
              "[Database Settings]\r\nDBKey=new\r\n[Settings]\r\nA=1\r\nB=2\r\n[PgpSettings]\r\nC=3\r\n");
    EXPECT_EQ(ini::ReadValue(path(), "Database Settings", "DBKey"), "new");
}

TEST_F(IniFileTest, KeepsEachLinesOwnEndInAMixedFile) {
    // New lines end as the first line does.
    for (const auto& [eol, other] : {std::pair<std::string, std::string>{"\r\n", "\n"}, {"\n", "\r\n"}}) {
        // Example with eol CRLF and other LF: the replaced B keeps its own CRLF, and D, appended
        // after C's LF line, ends with CRLF because the first line does.
        write_file(path(), "[S]" + eol + "A=1" + other + "B=2" + eol + "[T]" + other + "C=3" + other);
        ASSERT_TRUE(ini::WriteValue(path(), "S", "B", "two"));
        ASSERT_TRUE(ini::WriteValue(path(), "T", "D", "4"));
        ASSERT_TRUE(ini::WriteValue(path(), "U", "E", "5"));
        EXPECT_EQ(read_file(path()), "[S]" + eol + "A=1" + other + "B=two" + eol + "[T]" + other + "C=3" + other +
                                         "D=4" + eol + "[U]" + eol + "E=5" + eol);
        // A line whose ending differs from the first line's still reads as "1".
        EXPECT_EQ(ini::ReadValue(path(), "S", "A"), "1");
    }
}

TEST_F(IniFileTest, TemporaryFilesOfAKilledWriterAreRemoved) {
    write_file(path(), "[S]\nK=1\n");
    // What a writer killed before its rename leaves, and names that are not its.
    const std::string stale = dir_.file(".t.ini.pellucor-aB3xY9.tmp");
    write_file(stale, "[Database Settings]\nDBKey=0123456789abcdef0123456789abcdef\n");
    // Kept names: no dot and no marker, a word in place of the six characters, another file's
    // name, and five characters instead of six.
    const std::vector<std::string> others = {path() + ".aB3xY9.tmp", path() + ".saved.tmp",
                                             dir_.file(".other.ini.pellucor-aB3xY9.tmp"),
                                             dir_.file(".t.ini.pellucor-aB3xY.tmp")};
    for (const auto& other : others) write_file(other, "kept");
    // The clean-up of leftovers happens as part of a successful write.
    ASSERT_TRUE(ini::WriteValue(path(), "S", "K", "2"));
    EXPECT_FALSE(testsupport::file_exists(stale));
    for (const auto& other : others) EXPECT_EQ(read_file(other), "kept") << other;
    EXPECT_EQ(read_file(path()), "[S]\nK=2\n");
}

TEST_F(IniFileTest, OnlyCertainlyOwnTemporaryFilesAreDestroyed) {
    write_file(path(), "[S]\nK=1\n");
    // Our name, but a hard link to another file, a link, a folder: left
    // alone and never overwritten.
    const std::string precious = dir_.file("precious"), linked = dir_.file(".t.ini.pellucor-Linked.tmp");
    // Each of these matches the pattern but is not a plain file of its own, so the clean-up must
    // leave it.
    const std::string symlinked = dir_.file(".t.ini.pellucor-Symlnk.tmp");
    const std::string folder = dir_.file(".t.ini.pellucor-Folder.tmp");
    write_file(precious, "the user's data");
    // A hard link: deleting or overwriting it would touch the same data as precious.
    ASSERT_EQ(link(precious.c_str(), linked.c_str()), 0);
    ASSERT_EQ(symlink("precious", symlinked.c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string theirs;
    // Handing a file to another user id needs root, so this case runs only as root.
    if (geteuid() == 0) {
        theirs = dir_.file(".t.ini.pellucor-Theirs.tmp");
        write_file(theirs, "another user's");
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    }
    ASSERT_TRUE(ini::WriteValue(path(), "S", "K", "2"));
    EXPECT_EQ(read_file(precious), "the user's data");
    // Read through the hard link, the shared content is still the user's data.
    EXPECT_EQ(read_file(linked), "the user's data");
    struct stat st;
    EXPECT_TRUE(lstat(symlinked.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_TRUE(stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    if (!theirs.empty()) EXPECT_EQ(read_file(theirs), "another user's");
}

TEST_F(IniFileTest, AFileBehindALinkIsWrittenWhereItLies) {
    ASSERT_EQ(mkdir(dir_.file("real").c_str(), 0700), 0);
    const std::string real = dir_.file("real/t.ini");
    write_file(real, "[S]\nK=1\n");
    // t.ini is a symbolic link to real/t.ini.
    ASSERT_EQ(symlink("real/t.ini", path().c_str()), 0);
    ASSERT_TRUE(ini::WriteValue(path(), "S", "K", "2"));
    ASSERT_TRUE(ini::WriteValue(path(), "S", "New", "3"));
    struct stat st;
    ASSERT_EQ(lstat(path().c_str(), &st), 0);
    // The link is still a link after both writes: the writes went into the target, not over the
    // link.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(real), "[S]\nK=2\nNew=3\n");
    EXPECT_EQ(ini::ReadValue(path(), "S", "New"), "3");
}

// Two processes of two threads each write keys of their own, all at once:
// every write that reports success is in the file at the end.
TEST_F(IniFileTest, ConcurrentWritersLoseNothing) {
    constexpr int k_writes = 40;
    const auto write_keys = [&](const std::string& who) {
        bool all = true;
        // The call comes before "&& all" so every write still runs after one has failed; the other
        // order would skip the rest.
        for (int i = 0; i < k_writes; ++i)
            all = ini::WriteValue(path(), "S", who + "-" + std::to_string(i), std::to_string(i)) && all;
        return all;
    };
    const auto two_threads = [&](const std::string& process) {
        bool first = false;
        // first is written by the thread and only read after join.
        std::thread other([&] { first = write_keys(process + "a"); });
        const bool second = write_keys(process + "b");
        other.join();
        return first && second;
    };
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    // _exit ends the child without running the test framework's exit handlers a second time.
    if (child == 0) _exit(two_threads("child") ? 0 : 1);
    EXPECT_TRUE(two_threads("parent"));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Four writers of 40 keys each: all 160 must be in the file.
    for (const char* who : {"childa", "childb", "parenta", "parentb"}) {
        for (int i = 0; i < k_writes; ++i)
            EXPECT_EQ(ini::ReadValue(path(), "S", who + ("-" + std::to_string(i))), std::to_string(i)) << who;
    }
}
