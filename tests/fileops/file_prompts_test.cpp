// The questions before an output file is written, answered by script.
#include "file_prompts.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "scripted_prompter.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Keeps only the permission bits (including setuid, setgid and sticky) and drops the file-type
// bits; a path that cannot be stat'ed reads as 0.
mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A socket's name: it exists, yet nobody (root neither) can open it.
void make_socket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less leaves at least one zero byte after the name, because copy writes no
    // terminator and address was zero-initialised.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    // Binding creates the socket's name on disk, and the name stays after the descriptor is
    // closed.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

// Five kinds of existing entry, including a dangling link and a socket, each get a Yes and a No;
// the answer becomes the return value and exactly one box is shown each time.
TEST(ConfirmOverwrite, AsksAboutEverythingThatIsThere) {
    TempDir dir;
    write_file(dir.file("plain"), "x");
    write_file(dir.file("write-only"), "x");
    chmod(dir.file("write-only").c_str(), 0200);
    fs::create_directory(dir.file("folder"));
    fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    make_socket(dir.file("socket"));
    // A fresh prompter per pass (5 names × 2 answers = 10 calls) means Shown() holds only that
    // call's box.
    for (const char* name : {"plain", "write-only", "folder", "dangling", "socket"}) {
        for (const int answer : {ANSWER_YES, ANSWER_NO}) {
            ScriptedPrompter prompter;
            prompter.Answer({answer});
            EXPECT_EQ(ConfirmOverwrite(prompter, dir.file(name)), answer == ANSWER_YES) << name;
            ASSERT_EQ(prompter.Shown().size(), 1u) << name;
            const ShownMessage box = prompter.Shown()[0];
            EXPECT_EQ(box.text, "\"" + dir.file(name) + "\"已存在.\n要替换存在的文件吗?");
            EXPECT_EQ(box.caption, "文件管理");
            EXPECT_EQ(box.flags, BOX_YES_NO);
        }
    }
    // Asking about the owner-write-only file must leave its mode at 0200.
    EXPECT_EQ(mode_of(dir.file("write-only")), 0200);
}

// With nothing at the path, ConfirmOverwrite returns true without a box and does not create the
// file.
TEST(ConfirmOverwrite, NothingThereIsNoQuestion) {
    TempDir dir;
    ScriptedPrompter prompter;
    EXPECT_TRUE(ConfirmOverwrite(prompter, dir.file("new.gpg")));
    EXPECT_TRUE(prompter.Shown().empty());
    EXPECT_FALSE(testsupport::file_exists(dir.file("new.gpg")));
}

TEST(ConfirmOverwrite, PathsAreShownAsTheyAre) {
    TempDir dir;
    // Quotes, percent sequences and a leading dash must appear verbatim in the box text.
    const std::string path = dir.file("-a \"%s%n\" b.gpg");
    write_file(path, "x");
    ScriptedPrompter prompter;
    prompter.Answer({ANSWER_YES});
    EXPECT_TRUE(ConfirmOverwrite(prompter, path));
    EXPECT_EQ(prompter.Texts().at(0), "\"" + path + "\"已存在.\n要替换存在的文件吗?");
}

TEST(ConfirmOverwrite, ACancelledPrompterKeepsTheFile) {
    TempDir dir;
    write_file(dir.file("out.gpg"), "old");
    ScriptedPrompter prompter;
    prompter.Answer({ANSWER_YES});
    prompter.Cancel();
    // After Cancel the scripted Yes is never used: the result is false and the old contents stay.
    EXPECT_FALSE(ConfirmOverwrite(prompter, dir.file("out.gpg")));
    EXPECT_EQ(testsupport::read_file(dir.file("out.gpg")), "old");
}

TEST(ClearReadOnly, AsksThenGivesTheOwnerWriteBack) {
    struct Case {
        bool silently;
        std::initializer_list<int> answers;
        size_t boxes;
        mode_t after;
    };
    // Rows traced from 0444: silently adds the owner write bit without a box (0444 | 0200 = 0644);
    // Yes does the same after one box; No or no answer keeps 0444.
    const Case cases[] = {
        {true, {}, 0, 0644},
        {false, {ANSWER_YES}, 1, 0644},
        {false, {ANSWER_NO}, 1, 0444},
        {false, {}, 1, 0444},  // cancelled or unanswered
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The "%d" in the name checks that the path is not treated as a format string.
        const std::string path = dir.file("out %d.gpg");
        write_file(path, "x");
        chmod(path.c_str(), 0444);
        ScriptedPrompter prompter;
        prompter.Answer(c.answers);
        ClearReadOnly(prompter, path, c.silently);
        EXPECT_EQ(mode_of(path), c.after);
        ASSERT_EQ(prompter.Shown().size(), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(prompter.Shown()[0].text, "\"" + path + "\"有只读属性.\n要设置为正常属性吗?");
            EXPECT_EQ(prompter.Shown()[0].caption, "文件管理");
            EXPECT_EQ(prompter.Shown()[0].flags, BOX_YES_NO);
        }
    }
}

// Only a regular file whose owner write bit is clear counts as read-only; the writable file, the
// directory and the missing path get no box and no change, silent or not.
TEST(ClearReadOnly, LeavesAllButReadOnlyRegularFilesAlone) {
    TempDir dir;
    write_file(dir.file("writable"), "x");
    chmod(dir.file("writable").c_str(), 0600);
    fs::create_directory(dir.file("folder"));
    chmod(dir.file("folder").c_str(), 0555);
    // Group and others may write, the owner may not: still read-only.
    write_file(dir.file("odd"), "x");
    // 0466 gives the owner read only, while group and others may read and write.
    chmod(dir.file("odd").c_str(), 0466);
    for (const bool silently : {false, true}) {
        ScriptedPrompter prompter;
        prompter.Answer({ANSWER_YES, ANSWER_YES});
        ClearReadOnly(prompter, dir.file("writable"), silently);
        ClearReadOnly(prompter, dir.file("folder"), silently);
        ClearReadOnly(prompter, dir.file("missing"), silently);
        EXPECT_TRUE(prompter.Shown().empty());
    }
    EXPECT_EQ(mode_of(dir.file("writable")), 0600);
    EXPECT_EQ(mode_of(dir.file("folder")), 0555);
    EXPECT_FALSE(testsupport::file_exists(dir.file("missing")));
    ScriptedPrompter prompter;
    ClearReadOnly(prompter, dir.file("odd"), true);
    // Clearing adds only the owner write bit: 0466 | 0200 = 0666.
    EXPECT_EQ(mode_of(dir.file("odd")), 0666);
}

TEST(OutputExtension, ArmorAndTypeChooseIt) {
    const struct {
        bool armor;
        int type;
        const char* extension;
    } cases[] = {
        {false, 0, ".gpg"}, {false, 1, ".sig"}, {false, 2, ".asc"}, {false, 3, ".gpg"},
        {true, 0, ".asc"},  {true, 1, ".asc"},  {true, 2, ".asc"},  {true, 3, ".asc"},
    };
    // Armor forces ".asc" for every type; without armor, type 1 gives ".sig", type 2 gives ".asc",
    // and types 0 and 3 give ".gpg".
    for (const auto& c : cases) EXPECT_EQ(OutputExtension(c.armor, c.type), c.extension) << c.armor << c.type;
}

}  // namespace
