// The batch pages' logic with the real engine and runner: the checks before
// a start, the shared running state, the rows and log lines a batch leaves,
// the saved options, adding files and the log and progress texts.
#include "batch_page_logic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "child_run.h"
#include "config.h"
#include "engine_run.h"
#include "fake_key_choice.h"
#include "ini_file.h"
#include "packaging.h"
#include "scripted_file_ops_ui.h"
#include "scripted_packaging_ui.h"
#include "scripted_prompter.h"
#include "test_support.h"

using testsupport::TempDir;
using testsupport::files_in;
using testsupport::read_file;
using testsupport::write_file;

namespace {

using Strings = std::vector<std::string>;

const std::string k_busy = "操作进在进行,不能多任务处理.";
const std::string k_no_public = "必须至少选择一个加密公钥(可同时选择多个).";
const std::string k_no_secret_both = "签名加密必须选择一个私钥(并可同时选择多个公钥).";
const std::string k_no_secret = "必须选择一个私钥";
const std::string k_no_row = "请选择要处理的文件!";

struct Row {
    std::string path, kind;
    bool checked = true;
    std::string status, target, remark;
};

class VectorRows : public FileRows {
public:
    int RowCount() const override { return static_cast<int>(rows.size()); }
    std::string Path(int row) const override { return rows.at(row).path; }
    std::string Kind(int row) const override { return rows.at(row).kind; }
    bool Checked(int row) const override { return rows.at(row).checked; }
    std::string Target(int row) const override { return rows.at(row).target; }
    void AppendRow(const std::string& path, const std::string& kind) override { rows.push_back({path, kind, true, {}, {}, {}}); }
    void SetResult(int row, const std::string& status, const std::string& target,
                   const std::string& remark) override {
        if (row < 0 || row >= RowCount()) return;
        rows[row].status = status, rows[row].target = target, rows[row].remark = remark;
        rows[row].checked = false;
    }
    void Clear() override { rows.clear(); }
    void RemoveRows(std::vector<int> gone) override {
        std::sort(gone.rbegin(), gone.rend());
        for (int row : gone) rows.erase(rows.begin() + row);
    }
    Strings paths() const {
        Strings p;
        for (const Row& r : rows) p.push_back(r.path);
        return p;
    }
    std::vector<Row> rows;
};

// Keeps the runner's calls until the test thread, standing in for the GUI
// thread, delivers them, as the application's posted calls are.
class PostedPages : public BatchPages {
public:
    void ShowItemResult(int mode, int row, const std::string& status, const std::string& target,
                        const std::string& remark, int opType) override {
        Post([=, this] {
            BatchPageLogic& page = *(mode == BATCH_FILE_PAGE ? filePage : signPage);
            BatchPageLogic::AppendToLog(mode == BATCH_FILE_PAGE ? fileLog : signLog,
                                        page.ShowItemResult(row, status, target, remark, opType));
        });
    }
    void AppendLog(int mode, const std::string& text) override {
        Post([=, this] { BatchPageLogic::AppendToLog(mode == BATCH_FILE_PAGE ? fileLog : signLog, text); });
    }
    void BatchEnded(int mode) override {
        Post([=, this] { (mode == BATCH_FILE_PAGE ? filePage : signPage)->BatchEnded(); });
    }
    void SetStatusText(const std::string& text) override {
        Post([=, this] {
            statusTexts.push_back(text);
            if (text.starts_with("共")) ++summaries;
        });
    }
    void SetProgress(int percent) override { Post([=, this] { progress.push_back(percent); }); }

    // Delivers calls until the summary of batch n came.
    void DeliverUntilSummary(int n) {
        while (summaries < n) {
            std::unique_lock lock(mutex_);
            ASSERT_TRUE(posted_.wait_for(lock, std::chrono::seconds(120), [&] { return !calls_.empty(); }));
            std::function<void()> call = std::move(calls_.front());
            calls_.pop_front();
            lock.unlock();
            call();
        }
    }

    BatchPageLogic* filePage = nullptr;
    BatchPageLogic* signPage = nullptr;
    std::string fileLog, signLog;
    Strings statusTexts;
    std::vector<int> progress;
    int summaries = 0;

private:
    void Post(std::function<void()> call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        posted_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> calls_;
};

class Pages : public ::testing::Test {
protected:
    Pages() {
        pages.filePage = &filePage;
        pages.signPage = &signPage;
    }
    void TearDown() override { runner.Stop(); }

    std::string put(const std::string& name, const std::string& bytes) {
        write_file(dir.file(name), bytes);
        return dir.file(name);
    }
    void choose(Strings recipients, Strings signers) {
        keys.recipients = std::move(recipients);
        keys.signers = std::move(signers);
    }
    void bob_chosen() { choose({testsupport::listed_fingerprint("bob@example.org")}, {}); }
    void alice_signs() { choose({}, {testsupport::listed_fingerprint("alice@example.org")}); }
    // Runs a started batch to its end on this thread.
    void finish() {
        pages.DeliverUntilSummary(++batches);
        EXPECT_FALSE(state.Running());
    }
    std::string ini(const char* key) {
        return ini::ReadValue(ConfigFilePath(), "PgpSettings", key).value_or("<missing>");
    }

    testsupport::TestAppDir app;
    TempDir dir;
    testsupport::ScriptedFileOpsUi ui;
    ScriptedPrompter prompter;
    testsupport::ListedKeyNames names;
    CBatchQueue queue;
    PostedPages pages;
    CBatchRunner runner{queue, pages};
    CBatchState state;
    FakeKeyChoice keys;
    VectorRows fileRows, signRows;
    BatchPageParts parts{queue, runner, state, keys, ui, prompter, names, pages};
    BatchPageLogic filePage{BATCH_FILE_PAGE, parts, fileRows};
    BatchPageLogic signPage{BATCH_SIGN_PAGE, parts, signRows};
    int batches = 0;
};

BatchStartOptions Kind(int engineKind) {
    BatchStartOptions o;
    o.engineKind = engineKind;
    return o;
}

// Every refusal shows its message, leaves the queue of an earlier batch as
// it was and begins nothing.
TEST_F(Pages, StartRefusals) {
    const std::string a = put("a.txt", "words\n");
    const Strings bob = {testsupport::listed_fingerprint("bob@example.org")}, alice = {testsupport::listed_fingerprint("alice@example.org")};
    const struct {
        const char* name;
        int page;
        bool busy;
        int running;  // the mode of a batch already running
        Strings recipients, signers;
        bool checked;
        bool forward, backward;
        int engineKind;
        std::string message;
    } cases[] = {
        {"key page busy", 1, true, 0, bob, alice, true, true, false, 1, k_busy},
        {"own batch runs", 1, false, 1, bob, alice, true, true, false, 1, k_busy},
        {"sign page batch blocks the file page", 1, false, 2, bob, alice, true, false, true, 1, k_busy},
        {"file page batch blocks the sign page", 2, false, 1, bob, alice, true, false, true, 1, k_busy},
        {"key page busy, sign page", 2, true, 0, bob, alice, true, true, false, 1, k_busy},
        {"encryption without public key", 1, false, 0, {}, alice, true, true, false, 1, k_no_public},
        {"signed encryption without secret key", 1, false, 0, bob, {}, true, true, false, 2, k_no_secret_both},
        {"signed decryption without secret key", 1, false, 0, bob, {}, true, false, true, 2, k_no_secret_both},
        {"password encryption, no row", 1, false, 0, {}, {}, false, true, false, 0, k_no_row},
        {"decryption, no row", 1, false, 0, {}, {}, false, false, true, 1, k_no_row},
        {"signing without secret key", 2, false, 0, bob, {}, true, true, false, 1, k_no_secret},
        {"verification, no row", 2, false, 0, {}, {}, false, false, true, 1, k_no_row},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrompter quiet;
        CBatchQueue held;
        CBatchState shared;
        BatchPageParts p{held, runner, shared, keys, ui, quiet, names, pages};
        VectorRows rows;
        rows.rows = {{a, "UNKNOWN", c.checked, {}, {}, {}}};
        BatchPageLogic page(c.page, p, rows);
        keys.busy = c.busy;
        choose(c.recipients, c.signers);
        if (c.running) shared.Begin(c.running);
        held.Add("earlier", 0, "UNKNOWN");

        EXPECT_FALSE(page.Start(c.forward, c.backward, false, Kind(c.engineKind)));
        EXPECT_EQ(quiet.Texts(), Strings{c.message});
        EXPECT_EQ(held.Size(), 1);
        EXPECT_EQ(held.TakeNext(false).path, "earlier");
        EXPECT_EQ(shared.Mode(), c.running);
        EXPECT_TRUE(rows.rows[0].status.empty());
    }
}

// Password encryption and verification need no chosen key.
TEST_F(Pages, StartsWithoutKeysWhereNoneIsNeeded) {
    const std::string a = put("a.txt", "words\n");
    fileRows.AppendRow(a, "UNKNOWN");
    EXPECT_TRUE(filePage.Start(true, false, false, Kind(0)));
    EXPECT_EQ(state.Mode(), BATCH_FILE_PAGE);
    finish();

    signRows.AppendRow(a, "UNKNOWN");
    ui.openNames = {std::nullopt};
    EXPECT_TRUE(signPage.Start(false, true, true, {}));
    EXPECT_EQ(state.Mode(), BATCH_SIGN_PAGE);
    finish();
    EXPECT_EQ(files_in(dir.path()), Strings{"a.txt"});
}

// A file page batch blocks both pages until its end arrives; the rows are
// updated and unchecked, each gets its "status,target" log line, and the
// status line counts the files with the byte progress of the current one.
TEST_F(Pages, FilePageBatchRunsToItsEnd) {
    const std::string a = put("a b.txt", "first\n"), c = put("-c.txt", "second\n");
    filePage.AddFile(a);
    filePage.AddFile(c);
    bob_chosen();
    ASSERT_TRUE(filePage.Start(true, false, false, Kind(1)));

    // Until the end is delivered both pages refuse, whatever the worker did.
    alice_signs();
    signRows.AppendRow(a, "UNKNOWN");
    EXPECT_FALSE(signPage.Start(true, false, false, {}));
    EXPECT_FALSE(filePage.Start(true, false, false, Kind(1)));
    EXPECT_EQ(prompter.Texts(), (Strings{k_busy, k_busy}));
    EXPECT_EQ(filePage.AddFile(a), 0);
    EXPECT_FALSE(filePage.Idle());
    EXPECT_FALSE(signPage.Idle());
    finish();
    EXPECT_TRUE(filePage.Idle());

    ASSERT_EQ(fileRows.rows.size(), 2u);
    for (const Row& r : fileRows.rows) {
        EXPECT_EQ(r.status, "加密成功");
        EXPECT_EQ(r.target, r.path + ".asc");
        EXPECT_FALSE(r.checked);
    }
    EXPECT_NE(pages.fileLog.find("开始加密文件:" + a + "\r\n加密成功," + a + ".asc\r\n"), std::string::npos)
        << pages.fileLog;
    EXPECT_NE(pages.fileLog.find("共加密2个文件,成功2个,失败0个"), std::string::npos);
    EXPECT_TRUE(pages.signLog.empty());
    EXPECT_EQ(read_file(a), "first\n");

    const auto shown = [&](const std::string& prefix) {
        for (const std::string& t : pages.statusTexts)
            if (t.starts_with(prefix)) return true;
        return false;
    };
    EXPECT_TRUE(shown("正在处理(1/2): " + a));
    EXPECT_TRUE(shown("正在处理(2/2): " + c + " 0.01K/0.01K(100.00%)"));
    EXPECT_NE(std::find(pages.progress.begin(), pages.progress.end(), 50), pages.progress.end());
    EXPECT_NE(std::find(pages.progress.begin(), pages.progress.end(), 100), pages.progress.end());

    // A second batch of rows checked again reuses the page's job.
    fileRows.rows[1].checked = true;
    bob_chosen();
    EXPECT_TRUE(filePage.Start(true, false, false, Kind(1)));
    finish();
    EXPECT_EQ(fileRows.rows[1].status, "加密成功");
}

// Signing logs "status,target"; verification logs the signature remark,
// and a tampered signature fails without touching a file.
TEST_F(Pages, SignPageSignsThenVerifies) {
    const std::string a = put("a.txt", "signed words\n");
    signPage.AddFile(a);
    alice_signs();
    ui.signingPasswords = {std::string(testsupport::alice.passphrase)};
    BatchStartOptions detached;
    detached.sigType = 1;
    ASSERT_TRUE(signPage.Start(true, false, false, detached));
    finish();
    EXPECT_EQ(signRows.rows[0].status, "签名成功");
    EXPECT_NE(pages.signLog.find("签名成功," + a + ".asc\r\n"), std::string::npos) << pages.signLog;

    const std::string good = read_file(a + ".asc");
    std::string bad = good;
    bad[bad.size() / 2] = bad[bad.size() / 2] == 'A' ? 'B' : 'A';
    const std::string tampered = put("t.txt.asc", bad);
    put("t.txt", "signed words\n");
    signPage.AddFile(a + ".asc");
    signPage.AddFile(tampered);
    choose({}, {});
    ASSERT_TRUE(signPage.Start(false, true, false, {}));
    finish();
    const Row& verified = signRows.rows[1];
    EXPECT_FALSE(verified.remark.empty());
    EXPECT_NE(pages.signLog.find("开始验证文件:" + a + ".asc\r\n" + verified.remark + "\r\n"), std::string::npos)
        << pages.signLog;
    EXPECT_NE(pages.signLog.find("共验证2个文件,有效1个,无效1个"), std::string::npos) << pages.signLog;
    EXPECT_EQ(read_file(a + ".asc"), good);
    EXPECT_EQ(read_file(tampered), bad);
    EXPECT_EQ(files_in(dir.path()), (Strings{"a.txt", "a.txt.asc", "t.txt", "t.txt.asc"}));
}

// With 签名打包 the file and its new signature go into report.doc.zip, and
// delete option 1 then destroys the signature only.
TEST_F(Pages, SignPagePacksSignatures) {
    testsupport::ScriptedPackagingUi packaging_ui;
    CPackager packager(packaging_ui, prompter, pages, PackOptions{});
    runner.SetPacking(&packager);
    const std::string doc = put("report.doc", "the report\n");
    signPage.AddFile(doc);
    alice_signs();
    ui.signingPasswords = {std::string(testsupport::alice.passphrase)};
    BatchStartOptions start;
    start.sigType = 1;
    start.armor = false;
    start.zip = true;
    start.deleteOption = DELETE_SIGNATURE;
    ASSERT_TRUE(signPage.Start(true, false, false, start));
    finish();

    EXPECT_EQ(signRows.rows[0].status, "签名成功");
    EXPECT_EQ(files_in(dir.path()), (Strings{"report.doc", "report.doc.zip"}));
    EXPECT_EQ(read_file(doc), "the report\n");
    std::string names;
    EXPECT_EQ(testsupport::spawn_and_wait({"/usr/bin/unzip", "-Z1", doc + ".zip"}, {}, &names).exit_code, 0);
    EXPECT_EQ(names, "report.doc\nreport.doc.sig\n");
    EXPECT_EQ(testsupport::spawn_and_wait({"/usr/bin/unzip", "-tq", doc + ".zip"}, {}, nullptr).exit_code, 0);
    EXPECT_NE(pages.signLog.find("签名成功," + doc + ".sig\r\n打包签名文件\r\n删除签名文件\r\n签名文件打包完毕\r\n\r\n"),
              std::string::npos)
        << pages.signLog;

    // The archive is there, not to be replaced, and no other name is given:
    // the log tells the packing failed, and the signature stays.
    const std::string old_archive = read_file(doc + ".zip");
    pages.signLog.clear();
    prompter.Answer({ANSWER_NO});
    ui.signingPasswords = {std::string(testsupport::alice.passphrase)};
    signPage.AddFile(doc);
    ASSERT_TRUE(signPage.Start(true, false, false, start));
    finish();
    EXPECT_EQ(signRows.rows[1].status, "签名成功");
    EXPECT_NE(pages.signLog.find("打包签名文件\r\n签名文件打包失败\r\n\r\n"), std::string::npos) << pages.signLog;
    EXPECT_EQ(pages.signLog.find("打包完毕"), std::string::npos) << pages.signLog;
    EXPECT_EQ(files_in(dir.path()), (Strings{"report.doc", "report.doc.sig", "report.doc.zip"}));
    EXPECT_EQ(read_file(doc + ".zip"), old_archive);
}

// The row commands pack the selected rows' sources, targets or both, the
// last row first; rows past the end are ignored.
TEST_F(Pages, PackRowsTakesTheSelectedRowsColumns) {
    testsupport::ScriptedPackagingUi packaging_ui;
    CPackager packager(packaging_ui, prompter, pages, PackOptions{});
    BatchPageParts with_packager = parts;
    with_packager.packager = &packager;
    VectorRows rows;
    BatchPageLogic page(BATCH_SIGN_PAGE, with_packager, rows);
    const std::string a = put("a.txt", "a"), b = put("b.txt", "b"), a_sig = put("a.txt.sig", "sa");
    page.AddFile(a);
    page.AddFile(b);
    rows.rows[0].target = a_sig;
    rows.rows[1].target = "签名失败";
    const std::vector<std::tuple<bool, bool, Strings>> cases = {
        {true, false, {"b.txt", "a.txt"}},
        {false, true, {"a.txt.sig"}},
        {true, true, {"b.txt", "a.txt", "a.txt.sig"}},
    };
    for (const auto& [sources, targets, names] : cases) {
        SCOPED_TRACE(testing::Message() << sources << targets);
        const std::string archive = dir.file("rows.zip");
        std::filesystem::remove(archive);
        packaging_ui.archiveNames = {archive};
        ASSERT_EQ(page.PackRows({0, 1, 7}, sources, targets), PACK_DONE);
        std::string listing;
        EXPECT_EQ(testsupport::spawn_and_wait({"/usr/bin/unzip", "-Z1", archive}, {}, &listing).exit_code, 0);
        Strings got;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) got.push_back(line);
        EXPECT_EQ(got, names);
    }
    EXPECT_EQ(signPage.PackRows({0}, true, true), PACK_NOTHING);  // no packager
}

// A tampered message fails to decrypt and leaves no output; a cancelled
// signing password stops the batch after its file. Every file stays as it was.
TEST_F(Pages, FailuresMidwayLeaveFilesAlone) {
    const std::string a = put("a.txt", std::string(5000, 'm'));
    filePage.AddFile(a);
    bob_chosen();
    ASSERT_TRUE(filePage.Start(true, false, false, Kind(1)));
    finish();
    std::string message = read_file(a + ".asc");
    message[message.size() / 2] = message[message.size() / 2] == 'Q' ? 'R' : 'Q';
    write_file(a + ".asc", message);
    ASSERT_EQ(unlink(a.c_str()), 0);
    filePage.AddFile(a + ".asc");
    ASSERT_TRUE(filePage.Start(false, true, false, Kind(1)));
    finish();
    EXPECT_EQ(fileRows.rows[1].status, "解密失败");
    EXPECT_EQ(files_in(dir.path()), Strings{"a.txt.asc"});
    EXPECT_EQ(read_file(a + ".asc"), message);

    const std::string b = put("b.txt", "b"), c = put("c.txt", "c");
    signPage.AddFile(b);
    signPage.AddFile(c);
    alice_signs();
    ASSERT_TRUE(signPage.Start(true, false, false, {}));
    finish();
    EXPECT_FALSE(signRows.rows[0].checked);
    EXPECT_NE(signRows.rows[0].status, "签名成功");
    EXPECT_TRUE(signRows.rows[1].checked);
    EXPECT_TRUE(signRows.rows[1].status.empty());
    EXPECT_EQ(files_in(dir.path()), (Strings{"a.txt.asc", "b.txt", "c.txt"}));
}

// Stop asks the runner to stop; the pages stay blocked until the end of the
// batch is delivered, and what was not processed is left as it was.
TEST_F(Pages, StopEndsTheStateOnlyAtTheEnd) {
    Strings files;
    for (int i = 0; i < 3; ++i) files.push_back(put("f" + std::to_string(i), std::string(100000, 'x')));
    for (const std::string& f : files) filePage.AddFile(f);
    bob_chosen();
    ASSERT_TRUE(filePage.Start(true, false, false, Kind(1)));
    filePage.Stop();
    EXPECT_TRUE(state.Running());
    finish();
    EXPECT_NE(fileRows.rows[2].status, "加密成功");
    EXPECT_FALSE(testsupport::file_exists(files[2] + ".asc"));
    for (const std::string& f : files) EXPECT_EQ(read_file(f), std::string(100000, 'x'));
    EXPECT_TRUE(filePage.Idle());
}

// The options come from the configuration file, odd values mended, missing
// keys written back; every change is written at once.
TEST_F(Pages, OptionsReadAndWritten) {
    ASSERT_TRUE(ini::WriteValue(ConfigFilePath(), "PgpSettings", "DeleteSrc", "7"));
    ASSERT_TRUE(ini::WriteValue(ConfigFilePath(), "PgpSettings", "SignFlag", "5"));
    ASSERT_TRUE(ini::WriteValue(ConfigFilePath(), "PgpSettings", "FileArmor", "0"));
    VectorRows rows;
    BatchPageLogic sign(BATCH_SIGN_PAGE, parts, rows);
    EXPECT_EQ(sign.options().deleteOption, 0);
    EXPECT_TRUE(sign.options().addAndForward);
    EXPECT_FALSE(sign.options().addAndBackward);
    EXPECT_TRUE(sign.options().armor);
    EXPECT_EQ(ini("SignArmor"), "1");
    EXPECT_EQ(ini("ZipFlag"), "0");
    BatchPageLogic file(BATCH_FILE_PAGE, parts, rows);
    EXPECT_FALSE(file.options().armor);
    EXPECT_EQ(ini("EncFlag"), "0");

    sign.SetDeleteOption(2);
    sign.SetZip(true);
    sign.SetAddAndForward(false);
    sign.SetAddAndBackward(true);
    sign.SetArmor(false);
    file.SetArmor(true);
    file.SetAddAndForward(true);
    file.SetAddAndBackward(true);
    for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
             {"DeleteSrc", "2"}, {"ZipFlag", "1"}, {"SignFlag", "0"}, {"VerifyFlag", "1"}, {"SignArmor", "0"},
             {"FileArmor", "1"}, {"EncFlag", "1"}, {"DencFlag", "1"}})
        EXPECT_EQ(ini(key), value) << key;
    sign.SetDeleteOption(9);
    EXPECT_EQ(sign.options().deleteOption, 0);
    EXPECT_EQ(ini("DeleteSrc"), "0");

    BatchPageLogic again(BATCH_SIGN_PAGE, parts, rows);
    EXPECT_TRUE(again.options().zip);
    EXPECT_TRUE(again.options().addAndBackward);
    EXPECT_FALSE(again.options().armor);
}

// The page's job outlives its batches: a batch without delete-source after
// one with it keeps its sources.
TEST_F(Pages, UncheckingDeleteSourceKeepsSources) {
    const std::string a = put("a.txt", "first\n"), b = put("b.txt", "second\n");
    bob_chosen();
    BatchStartOptions deleting = Kind(1);
    deleting.deleteSource = true;
    filePage.AddFile(a);
    ASSERT_TRUE(filePage.Start(true, false, false, deleting));
    finish();
    EXPECT_FALSE(testsupport::file_exists(a));

    filePage.AddFile(b);
    ASSERT_TRUE(filePage.Start(true, false, false, Kind(1)));
    finish();
    EXPECT_EQ(read_file(b), "second\n");
    EXPECT_TRUE(testsupport::file_exists(b + ".asc"));
}

TEST_F(Pages, AddPathText) {
    const std::string a = put("a.txt", "a"), b = put("b c.txt", "b");
    mkdir(dir.file("sub").c_str(), 0700);
    write_file(dir.file("sub/x"), "x");
    write_file(dir.file("sub/w"), "w");
    mkdir(dir.file("sub/deeper").c_str(), 0700);
    write_file(dir.file("sub/deeper/y"), "y");
    const struct {
        std::string text;
        Strings rows;
    } cases[] = {
        {"", {}},
        {" \t\r\n", {}},
        {"  " + a + "  ", {a}},
        {a + ";" + b, {a, b}},
        {" ;" + a + " ; ;" + b + " ;", {a, b}},
        {dir.file("sub"), {dir.file("sub/w"), dir.file("sub/x")}},
        // Among several paths each is a file: a folder is no file to list.
        {dir.file("sub") + ";" + a, {a}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fileRows.Clear();
        EXPECT_EQ(filePage.AddPathText(c.text), static_cast<int>(c.rows.size()));
        EXPECT_EQ(fileRows.paths(), c.rows);
    }
    fileRows.Clear();
    EXPECT_EQ(filePage.AddFolder(dir.path()), 2);
    EXPECT_EQ(fileRows.paths(), (Strings{a, b}));
    EXPECT_EQ(fileRows.rows[0].kind, "UNKNOWN");
}

// Dropped names are listed byte for byte and never renamed; missing items
// are skipped and folders give their files.
TEST_F(Pages, DroppedNamesStayAsTheyAre) {
    const Strings odd = {"a b.txt", "\"q\".txt", "-dash", std::string("bad\xff\xfe-utf8.txt"), "中文.txt"};
    Strings dropped;
    for (const std::string& name : odd) dropped.push_back(put(name, name));
    mkdir(dir.file("folder").c_str(), 0700);
    write_file(dir.file("folder/inner"), "i");
    dropped.push_back(dir.file("missing"));
    dropped.push_back(dir.file("folder"));

    // A pipe would hold the engine until a stop: neither it nor the root's
    // files are taken.
    ASSERT_EQ(mkfifo(dir.file("folder/pipe").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    dropped.push_back(dir.file("pipe"));
    dropped.push_back("/");
    const Strings before = files_in(dir.path());

    EXPECT_EQ(filePage.AddDropped(dropped, Kind(1)), 6);
    Strings expected(dropped.begin(), dropped.begin() + 5);
    expected.push_back(dir.file("folder/inner"));
    EXPECT_EQ(fileRows.paths(), expected);
    EXPECT_EQ(filePage.AddFile(dir.file("pipe")), 0);
    EXPECT_EQ(files_in(dir.path()), before);
    for (const std::string& name : odd) EXPECT_EQ(read_file(dir.file(name)), name);
    EXPECT_FALSE(state.Running());
    EXPECT_TRUE(prompter.Texts().empty());
}

// With add-and-encrypt on, a drop starts a batch of every checked row.
TEST_F(Pages, DropWithAddAndEncrypt) {
    const std::string old_checked = put("old.txt", "o"), old_unchecked = put("skip.txt", "s"), d = put("d.txt", "d");
    fileRows.rows = {{old_checked, "UNKNOWN", true, {}, {}, {}}, {old_unchecked, "UNKNOWN", false, {}, {}, {}}};
    filePage.SetAddAndForward(true);
    bob_chosen();
    EXPECT_EQ(filePage.AddDropped({d}, Kind(1)), 1);
    EXPECT_TRUE(state.Running());
    finish();
    EXPECT_EQ(files_in(dir.path()), (Strings{"d.txt", "d.txt.asc", "old.txt", "old.txt.asc", "skip.txt"}));
}

// With add-and-verify on, a dropped plain file is taken as a detached
// signature: the data file is asked for.
TEST_F(Pages, DropWithAddAndVerifyForcesDetached) {
    const std::string a = put("a.txt", "a");
    signPage.SetAddAndBackward(true);
    ui.openNames = {std::nullopt};
    EXPECT_EQ(signPage.AddDropped({a}, {}), 1);
    ASSERT_NE(queue.job(), nullptr);
    EXPECT_EQ(queue.job()->forceDetached, 1);
    finish();
    ASSERT_FALSE(ui.shown().empty());
    EXPECT_EQ(ui.shown()[0].kind, "open");
    EXPECT_EQ(files_in(dir.path()), Strings{"a.txt"});
}

TEST(BatchPageLog, KeepsAt8192Characters) {
    const std::string han = "文";
    std::string full;
    for (int i = 0; i < 8190; ++i) full += han;

    std::string log = full;
    BatchPageLogic::AppendToLog(log, "ab");
    EXPECT_EQ(log, full + "ab");  // 8192 characters, though 24572 bytes

    log = full;
    BatchPageLogic::AppendToLog(log, "a" + han + "c");
    EXPECT_EQ(log, "a" + han + "c");

    log.clear();
    const std::string big(9000, 'x');
    BatchPageLogic::AppendToLog(log, big);
    EXPECT_EQ(log, big);

    // Bytes that are no UTF-8 sequence show one character each.
    log = std::string(4096, '\x80');
    BatchPageLogic::AppendToLog(log, std::string(4096, '\xbf'));
    EXPECT_EQ(log.size(), 8192u);
    BatchPageLogic::AppendToLog(log, "\xe6\x96");  // a cut sequence: two
    EXPECT_EQ(log, "\xe6\x96");
}

TEST(BatchPageProgress, Text) {
    const struct {
        long long current, total;
        const char* text;
        int percent;
    } cases[] = {
        {0, 1, "0.00K/0.00K(0.00%)", 0},
        {512, 1024, "0.50K/1.00K(50.00%)", 50},
        {2, 3, "0.00K/0.00K(66.67%)", 66},
        {10485760, 10485760, "10240.00K/10240.00K(100.00%)", 100},
        {5242880, 10485761, "5.00M/10.00M(50.00%)", 49},
        {1048576, 2147483647, "1.00M/2048.00M(0.05%)", 0},
        {1610612736, 3221225472, "1536.00M/3072.00M(50.00%)", 50},  // beyond an int
    };
    for (const auto& c : cases) {
        int percent = -1;
        EXPECT_EQ(BatchPageLogic::ProgressText(c.current, c.total, percent), c.text) << c.text;
        EXPECT_EQ(percent, c.percent) << c.text;
    }
    int untouched = 7;
    EXPECT_EQ(BatchPageLogic::ProgressText(5, 0, untouched), std::nullopt);
    EXPECT_EQ(BatchPageLogic::ProgressText(5, -1073741824, untouched), std::nullopt);
    EXPECT_EQ(untouched, 7);
}

}  // namespace
