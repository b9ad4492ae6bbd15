// The panes' file commands: the size limit of an open, the save-as
// extension rule and its second question, and saves that fail without
// touching the old file.
#include "pane_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>

#include "key_fixture.h"
#include "scripted_prompter.h"
#include "test_support.h"

using testsupport::TempDir;
using testsupport::file_exists;
using testsupport::files_in;
using testsupport::read_file;
using testsupport::write_file;

namespace {

const std::string k_too_large = "文件操作失败,无内容或大于10M,文件过大请用文件加解密方式操作";

struct MemoryPane : PaneDocument {
    std::string Bytes() const override { return bytes; }
    void Load(const std::string& b) override {
        bytes = b;
        ++loads;
    }
    std::string CurrentFile() const override { return current; }
    void SetCurrentFile(const std::string& path) override { current = path; }
    bool Lossy() const override { return lossy; }
    std::string bytes, current;
    int loads = 0;
    bool lossy = false;
};

struct ScriptedPaneUi : PaneFileUi {
    std::optional<std::string> AskOpenPath(const std::string& folder) override {
        openFolders.push_back(folder);
        return openPath;
    }
    std::optional<PaneSaveChoice> AskSavePath() override {
        ++saveAsks;
        if (saves.empty()) return std::nullopt;
        PaneSaveChoice choice = saves.front();
        saves.pop_front();
        return choice;
    }
    std::optional<std::string> openPath;
    std::vector<std::string> openFolders;
    std::deque<PaneSaveChoice> saves;
    int saveAsks = 0;
};

class PaneFiles : public ::testing::Test {
protected:
    TempDir dir;
    ScriptedPrompter prompter;
    ScriptedPaneUi ui;
    PaneFileCommands files{prompter, ui};
    MemoryPane pane;
};

// The limit is 10485760 bytes: one byte less opens, it and an empty file
// are refused with the pane and its text left, the current file forgotten.
TEST_F(PaneFiles, OpenRefusesEmptyFilesAndFilesOfTenMegabytes) {
    const struct {
        size_t size;
        bool opens;
    } cases[] = {{1, true}, {10485759, true}, {10485760, false}, {10485761, false}, {0, false}};
    for (const auto& c : cases) {
        const std::string path = dir.file("f" + std::to_string(c.size));
        write_file(path, std::string(c.size, 'x'));
        pane = MemoryPane{};
        pane.bytes = "kept";
        pane.current = "/earlier/file";
        prompter.Clear();
        EXPECT_EQ(files.OpenPath(pane, path), c.opens) << c.size;
        if (c.opens) {
            EXPECT_EQ(pane.bytes.size(), c.size);
            EXPECT_EQ(pane.current, path);
            EXPECT_TRUE(prompter.Texts().empty());
        } else {
            EXPECT_EQ(pane.bytes, "kept") << c.size;
            EXPECT_EQ(pane.current, "") << c.size;
            EXPECT_EQ(prompter.Texts(), std::vector<std::string>{k_too_large}) << c.size;
        }
    }
}

// Bytes in no coding at all come in exactly; a folder, a pipe and a missing
// file open nothing (a pipe without a writer must not block the window).
TEST_F(PaneFiles, OpenTakesBytesAndOnlyRegularFiles) {
    const std::string gbk = "\xc4\xe3\xba\xc3\r\n\xff\x00 end";
    write_file(dir.file("gbk.txt"), std::string(gbk.data(), 12));
    ui.openPath = dir.file("gbk.txt");
    ASSERT_TRUE(files.Open(pane));
    EXPECT_EQ(pane.bytes, std::string(gbk.data(), 12));
    ASSERT_EQ(ui.openFolders.size(), 1u);
    EXPECT_TRUE(ui.openFolders[0].ends_with("/Plugins/")) << ui.openFolders[0];

    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    for (const char* name : {"pipe", "folder", "missing"}) {
        pane = MemoryPane{};
        pane.current = "/earlier/file";
        prompter.Clear();
        EXPECT_FALSE(files.OpenPath(pane, dir.file(name))) << name;
        EXPECT_EQ(pane.loads, 0) << name;
        EXPECT_EQ(pane.current, "") << name;
        EXPECT_EQ(prompter.Texts().size(), 1u) << name;
    }
    ui.openPath.reset();
    EXPECT_FALSE(files.Open(pane));
}

TEST(PaneSaveTarget, TheFiltersExtensionIsAppendedUnlessTheNameHasOneOfTheFive) {
    const struct {
        const char* chosen;
        int filter;
        const char* written;
    } table[] = {
        {"/d/msg", PANE_FILTER_TXT, "/d/msg.txt"},     {"/d/msg", PANE_FILTER_ASC, "/d/msg.asc"},
        {"/d/msg", PANE_FILTER_SIG, "/d/msg.sig"},     {"/d/msg", PANE_FILTER_PGP, "/d/msg.pgp"},
        {"/d/msg", PANE_FILTER_GPG, "/d/msg.gpg"},     {"/d/msg", PANE_FILTER_ALL, "/d/msg"},
        {"/d/msg.asc", PANE_FILTER_TXT, "/d/msg.asc"}, {"/d/msg.GPG", PANE_FILTER_ASC, "/d/msg.GPG"},
        {"/d/msg.sig", PANE_FILTER_ALL, "/d/msg.sig"}, {"/d/msg.doc", PANE_FILTER_PGP, "/d/msg.doc.pgp"},
        {"/d/a.txt.bak", PANE_FILTER_TXT, "/d/a.txt.bak.txt"},
        {"/d/.asc", PANE_FILTER_ASC, "/d/.asc"},       {"/d/msg", 0, "/d/msg"},
    };
    for (const auto& row : table)
        EXPECT_EQ(PaneSaveTarget(row.chosen, row.filter), row.written) << row.chosen << " " << row.filter;
}

// The save dialog asked about "msg"; "msg.asc" is what would be replaced,
// so it is asked about again. No keeps the old file and the pane's file.
TEST_F(PaneFiles, SaveAsAsksAgainAboutTheNameWithTheExtension) {
    const std::string target = dir.file("msg.asc");
    write_file(target, "old");
    pane.bytes = "new text";
    pane.current = dir.file("before.txt");
    ui.saves = {{dir.file("msg"), PANE_FILTER_ASC}, {dir.file("msg"), PANE_FILTER_ASC}};
    prompter.Answer({ANSWER_NO});
    EXPECT_FALSE(files.SaveAs(pane));
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(pane.current, dir.file("before.txt"));
    ASSERT_EQ(prompter.Texts().size(), 1u);
    EXPECT_NE(prompter.Texts()[0].find(target), std::string::npos);

    prompter.Answer({ANSWER_YES});
    EXPECT_TRUE(files.SaveAs(pane));
    EXPECT_EQ(read_file(target), "new text");
    EXPECT_EQ(pane.current, target);
    EXPECT_FALSE(file_exists(dir.file("msg")));

    // A name the dialog itself asked about is not asked about twice.
    prompter.Clear();
    ui.saves = {{target, PANE_FILTER_TXT}};
    pane.bytes = "third";
    EXPECT_TRUE(files.SaveAs(pane));
    EXPECT_EQ(read_file(target), "third");
    EXPECT_TRUE(prompter.Texts().empty());
}

// Save without a current file asks for a name (a result shown in a pane
// has none); with one it replaces that file's bytes exactly.
TEST_F(PaneFiles, SaveWritesTheCurrentFileOrAsksForOne) {
    pane.bytes = std::string("\xc4\xe3\x00z", 4);
    EXPECT_FALSE(files.Save(pane));
    EXPECT_EQ(ui.saveAsks, 1);
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{});

    ui.saves = {{dir.file("out"), PANE_FILTER_ALL}};
    EXPECT_TRUE(files.Save(pane));
    EXPECT_EQ(pane.current, dir.file("out"));
    EXPECT_EQ(read_file(dir.file("out")), pane.bytes);
    pane.bytes = "shorter";
    EXPECT_TRUE(files.Save(pane));
    EXPECT_EQ(ui.saveAsks, 2);
    EXPECT_EQ(read_file(dir.file("out")), "shorter");
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"out"});
}

// An edited pane whose bytes were not UTF-8 is saved only when the user
// says yes; on no the old file stays and no new file appears.
TEST_F(PaneFiles, ALossyPaneIsSavedOnlyOnYes) {
    const std::string target = dir.file("gbk.txt");
    write_file(target, "\xc4\xe3\xba\xc3");
    pane.current = target;
    pane.bytes = "edited \xef\xbf\xbd";
    pane.lossy = true;
    EXPECT_FALSE(files.Save(pane));
    EXPECT_EQ(read_file(target), "\xc4\xe3\xba\xc3");
    ASSERT_EQ(prompter.Shown().size(), 1u);
    EXPECT_NE(prompter.Shown()[0].text.find("UTF-8"), std::string::npos);
    EXPECT_EQ(prompter.Shown()[0].flags & 0x0f, static_cast<unsigned>(BOX_YES_NO));

    ui.saves = {{dir.file("other.txt"), PANE_FILTER_ALL}};
    EXPECT_FALSE(files.SaveAs(pane));
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"gbk.txt"});
    EXPECT_EQ(pane.current, target);

    prompter.Answer({ANSWER_YES});
    EXPECT_TRUE(files.Save(pane));
    EXPECT_EQ(read_file(target), pane.bytes);
}

// A save that cannot complete says so and leaves the old file whole: a
// full disk, a file without its write bit, a folder that is gone.
TEST_F(PaneFiles, AFailedSaveLeavesTheOldFileAsItWas) {
    const std::string folder = dir.file("disk");
    std::filesystem::create_directory(folder);
    keystest::SmallEngineDisk disk(folder);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string old_text(20000, 'o');
    write_file(folder + "/full.txt", old_text);
    disk.LeaveFree(8192);
    pane.current = folder + "/full.txt";
    pane.bytes = std::string(200000, 'n');
    EXPECT_FALSE(files.Save(pane));
    EXPECT_EQ(read_file(folder + "/full.txt"), old_text);
    EXPECT_EQ(prompter.Texts().size(), 1u);
    EXPECT_EQ(files_in(folder), (std::vector<std::string>{"filler", "full.txt"}));

    write_file(dir.file("locked.txt"), "locked");
    chmod(dir.file("locked.txt").c_str(), 0444);
    pane.current = dir.file("locked.txt");
    EXPECT_FALSE(files.Save(pane));
    EXPECT_EQ(read_file(dir.file("locked.txt")), "locked");

    pane.current = dir.file("gone/x.txt");
    EXPECT_FALSE(files.Save(pane));
    EXPECT_EQ(prompter.Texts().size(), 3u);
    EXPECT_EQ(pane.current, dir.file("gone/x.txt"));
}

}  // namespace
