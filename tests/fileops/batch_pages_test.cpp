// The file page and the sign page, headless, against the real engine:
// the file list model, adding files, a batch of each kind from each page,
// stopping, drops from the file manager, the commands greyed while a batch
// of either page runs, and the options kept in the configuration file.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <sys/stat.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "batch_runner.h"
#include "batch_state.h"
#include "child_run.h"
#include "config.h"
#include "fake_key_choice.h"
#include "file_class.h"
#include "file_deng_page.h"
#include "file_list_model.h"
#include "engine_run.h"
#include "modal_driver.h"
#include "packaging.h"
#include "qt_batch_pages.h"
#include "scripted_file_ops_ui.h"
#include "scripted_packaging_ui.h"
#include "scripted_prompter.h"
#include "sign_verify_page.h"
#include "test_support.h"

using testsupport::control;
using testsupport::files_in;
using testsupport::PumpUntil;
using testsupport::read_file;
using testsupport::write_file;

namespace {

using Strings = std::vector<std::string>;

class StatusLine : public StatusSink {
public:
    void SetStatusText(const std::string& text) override {
        if (text.rfind("共", 0) == 0) ++summaries;
    }
    void SetProgress(int) override {}
    int summaries = 0;
};

// Password dialogs that, once held, keep the batch's worker waiting until
// released: a batch that is surely still running.
class HeldUi : public testsupport::ScriptedFileOpsUi {
public:
    std::optional<std::string> AskSigningPassword(const std::string& title, const std::string& prompt) override {
        {
            std::unique_lock lock(mutex_);
            asked_ = true;
            released_.wait(lock, [&] { return !held_; });
        }
        return ScriptedFileOpsUi::AskSigningPassword(title, prompt);
    }
    void Hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void Release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        released_.notify_all();
    }
    bool Asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    bool asked_ = false;
};

// "file://" and the path with every byte but the plain ones escaped.
std::string FileUrl(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(hex[c >> 4]);
            url.push_back(hex[c & 15]);
        }
    }
    return url;
}

class BatchPagesTest : public ::testing::Test {
protected:
    BatchPagesTest() { MakePages(); }
    ~BatchPagesTest() override {
        ui.Release();
        runner.Stop();
    }
    void MakePages() {
        file.reset();
        sign.reset();
        file = std::make_unique<CFileDEngPage>(parts);
        sign = std::make_unique<CSignVerifyPage>(parts);
        batch_pages.SetPage(BATCH_FILE_PAGE, file.get(), file.get());
        batch_pages.SetPage(BATCH_SIGN_PAGE, sign.get(), sign.get());
        for (CBatchPage* page : {static_cast<CBatchPage*>(file.get()), static_cast<CBatchPage*>(sign.get())}) {
            page->resize(1000, 400);
            page->SetFileChooser([this](const QString& title) {
                chooser_titles.push_back(title.toStdString());
                return std::exchange(chosen, {});
            });
        }
    }
    std::string Put(const std::string& name, const std::string& bytes) {
        write_file(dir.file(name), bytes);
        return dir.file(name);
    }
    // The page's list holds exactly these files, checked.
    void List(CBatchPage& page, const Strings& paths) {
        page.Rows().Clear();
        for (const std::string& p : paths) page.Logic().AddFile(p);
    }
    void Click(QWidget* page, int id) { control<QPushButton>(page, id)->click(); }
    // Until the batch has ended and its summary arrived.
    void Finish() {
        const int wanted = ++batches;
        PumpUntil([&] { return !state.Running() && status.summaries >= wanted; });
    }
    QString Cell(CBatchPage& page, int row, int column) {
        return page.Rows().index(row, column).data().toString();
    }
    static QAction* Command(QWidget* page, const char* name) {
        auto* action = page->findChild<QAction*>(QString::fromLatin1(name));
        if (!action) ADD_FAILURE() << "no action " << name;
        return action;
    }

    testsupport::TestAppDir app;
    testsupport::TempDir dir;
    HeldUi ui;
    ScriptedPrompter prompter;
    testsupport::ListedKeyNames names;
    FakeKeyChoice keys;
    StatusLine status;
    CBatchState state;
    CBatchQueue queue;
    QtBatchPages batch_pages{status};
    CBatchRunner runner{queue, batch_pages};
    testsupport::ScriptedPackagingUi packaging_ui;
    CPackager packager{packaging_ui, prompter, batch_pages, PackOptions{}};
    BatchPageParts parts{queue, runner, state, keys, ui, prompter, names, batch_pages, &packager};
    std::unique_ptr<CFileDEngPage> file;
    std::unique_ptr<CSignVerifyPage> sign;
    Strings chosen;  // the next answer of the file chooser
    Strings chooser_titles;
    int batches = 0;
    const std::string alice = testsupport::listed_fingerprint("alice@example.org");
    const std::string bob = testsupport::listed_fingerprint("bob@example.org");
};

}  // namespace

TEST(FileListModel, RowsBoxesAndResultsPassTheModelTester) {
    FileListModel model("DEngPageLst");
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const char* titles[] = {"文件状态", "操作状态", "源文件(Ctrl+A全选 Del删除)", "目标文件", "备注信息", "", ""};
    const int widths[] = {85, 65, 300, 200, 400, 0, 0};
    ASSERT_EQ(model.columnCount(), 7);
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), QString::fromUtf8(titles[c]));
        EXPECT_EQ(FileListModel::ColumnWidth(c), widths[c]);
    }
    model.AppendRow("/t/a b", kFileSignedDetach);
    model.AppendRow("/t/\xff\xfe", kFileUnknown);
    model.AppendRow("/t/c", kFileEncrypted);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(0, 0).data().toString().toStdString(), FileClassText(kFileSignedDetach));
    EXPECT_EQ(model.index(0, 5).data().toString(), QStringLiteral("SIGNED-DETACH"));
    EXPECT_EQ(model.Path(1), "/t/\xff\xfe");
    EXPECT_EQ(model.Kind(2), kFileEncrypted);
    for (int r = 0; r < 3; ++r) EXPECT_TRUE(model.Checked(r));

    model.SetResult(1, "加密成功", "/t/x.asc", "备注");
    model.SetResult(9, "x", "y", "z");
    EXPECT_FALSE(model.Checked(1));
    EXPECT_EQ(model.index(1, 1).data().toString(), QStringLiteral("加密成功"));
    EXPECT_EQ(model.index(1, 3).data().toString(), QStringLiteral("/t/x.asc"));
    EXPECT_EQ(model.index(1, 4).data().toString(), QStringLiteral("备注"));
    EXPECT_TRUE(model.setData(model.index(1, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_FALSE(model.setData(model.index(1, 2), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(model.Checked(1));

    model.RemoveRows({2, 0, 2});
    ASSERT_EQ(model.RowCount(), 1);
    EXPECT_EQ(model.Path(0), "/t/\xff\xfe");
    model.SetChecked(0, false);
    model.CheckAll();
    EXPECT_TRUE(model.Checked(0));
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
}

// Chosen files are classified into columns 0 and 5; an encryption run
// gives an encrypted file that the next choice lists as encrypted.
TEST_F(BatchPagesTest, ChosenFilesAreListedWithTheirKinds) {
    keys.recipients = {bob};
    chosen = {Put("plain.txt", "words\n")};
    Click(file.get(), 1095);
    Click(file.get(), 1094);
    Finish();
    chosen = {dir.file("plain.txt.asc")};
    Command(file.get(), "addFilesAction")->trigger();
    EXPECT_EQ(chooser_titles, (Strings{"选择文件", "选择文件"}));
    ASSERT_EQ(file->Rows().RowCount(), 2);
    EXPECT_EQ(file->Rows().Kind(0), kFileUnknown);
    EXPECT_EQ(file->Rows().Kind(1), kFileEncrypted);
    EXPECT_EQ(Cell(*file, 1, 0).toStdString(), FileClassText(kFileEncrypted));
    EXPECT_FALSE(file->Rows().Checked(0));  // done
    EXPECT_TRUE(file->Rows().Checked(1));
}

// Each engine kind encrypts and the same page decrypts the result back.
// The pane shows what the log keeps: lines appended, and only the last
// one once the log starts again.
TEST_F(BatchPagesTest, LogPaneFollowsTheLog) {
    auto* pane = control<QTextEdit>(file.get(), 1106);
    file->AppendLog("第一行\r\n");
    file->AppendLog("second\r\n");
    EXPECT_EQ(pane->toPlainText(), QString::fromUtf8("第一行\nsecond\n"));
    const std::string big(9000, 'x');
    file->AppendLog(big);
    EXPECT_EQ(file->LogText(), big);
    EXPECT_EQ(pane->toPlainText(), QString::fromStdString(big));
    file->AppendLog("\r\nend");
    EXPECT_EQ(pane->toPlainText(), QStringLiteral("\nend"));
    file->AppendLog(" more");
    EXPECT_EQ(pane->toPlainText(), QStringLiteral("\nend more"));
}

TEST_F(BatchPagesTest, FilePageEncryptsWithEachKindAndDecryptsBack) {
    const struct {
        int kind;
        Strings recipients, signers;
        Strings passwords;   // signing password dialog (password encryption, signer)
        Strings decrypting;  // decryption password dialog
        const char* decrypted;  // a signed message tells of its signature
    } cases[] = {
        {0, {}, {}, {"geheim"}, {"geheim"}, "解密成功"},
        {1, {bob}, {}, {}, {}, "解密成功"},
        {2, {bob}, {alice}, {"alice-pass"}, {}, "有效签名"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string name = "kind " + std::to_string(c.kind) + ".txt";
        const std::string source = Put(name, "text of kind " + std::to_string(c.kind) + "\n");
        keys.recipients = c.recipients;
        keys.signers = c.signers;
        for (const std::string& p : c.passwords) ui.signingPasswords.push_back(p);
        for (const std::string& p : c.decrypting) ui.decryptionPasswords.push_back(p);
        control<QComboBox>(file.get(), 1120)->setCurrentIndex(c.kind);
        List(*file, {source});
        Click(file.get(), 1094);
        Finish();
        EXPECT_EQ(Cell(*file, 0, 1), QStringLiteral("加密成功"));
        EXPECT_EQ(file->Rows().index(0, 3).data().toString().toStdString(), source + ".asc");
        ASSERT_EQ(unlink(source.c_str()), 0);

        List(*file, {source + ".asc"});
        Click(file.get(), 1096);
        Finish();
        EXPECT_EQ(Cell(*file, 0, 1), QString::fromUtf8(c.decrypted));
        EXPECT_EQ(read_file(source), "text of kind " + std::to_string(c.kind) + "\n");
        EXPECT_NE(file->LogText().find("开始解密文件:" + source + ".asc\r\n"), std::string::npos);
    }
    EXPECT_TRUE(prompter.Texts().empty());
}

// One good and one tampered file: each row shows its own outcome, the log
// its lines and the summary, and the tampered file leaves nothing behind.
TEST_F(BatchPagesTest, MixedOutcomesInRowsAndLogAndTheTamperedFileLeavesNothing) {
    keys.recipients = {bob};
    control<QCheckBox>(file.get(), 1097)->click();  // binary output
    const std::string good = Put("good.txt", "good\n"), bad = Put("bad.txt", "bad bad bad bad bad\n");
    List(*file, {good, bad});
    Click(file.get(), 1094);
    Finish();
    ASSERT_EQ(unlink(good.c_str()), 0);
    ASSERT_EQ(unlink(bad.c_str()), 0);
    std::string bytes = read_file(bad + ".gpg");
    bytes[bytes.size() - 5] ^= 0x55;
    write_file(bad + ".gpg", bytes);

    List(*file, {good + ".gpg", bad + ".gpg"});
    Click(file.get(), 1096);
    Finish();
    EXPECT_EQ(Cell(*file, 0, 1), QStringLiteral("解密成功"));
    EXPECT_NE(Cell(*file, 1, 1), QStringLiteral("解密成功"));
    EXPECT_EQ(read_file(good), "good\n");
    EXPECT_EQ(read_file(bad + ".gpg"), bytes);
    EXPECT_EQ(files_in(dir.path()), (Strings{"bad.txt.gpg", "good.txt", "good.txt.gpg"}));
    const std::string& log = file->LogText();
    EXPECT_NE(log.find("开始解密文件:" + bad + ".gpg\r\n"), std::string::npos);
    EXPECT_NE(log.find("共解密2个文件,成功1个,失败1个\r\n\r\n"), std::string::npos);
    EXPECT_NE(control<QTextEdit>(file.get(), 1106)->toPlainText().indexOf(QStringLiteral("共解密2个文件")), -1);
}

// Binary, detached and clear-text signatures, their verification, and a
// forced verification of a signature whose kind was not recognised.
TEST_F(BatchPagesTest, SignPageSignsEachTypeAndVerifies) {
    keys.signers = {bob};
    Strings signatures;
    for (int type = 0; type < 3; ++type) {
        const std::string source = Put("s" + std::to_string(type) + ".txt", "signed text\n");
        control<QComboBox>(sign.get(), 1120)->setCurrentIndex(type);
        List(*sign, {source});
        Click(sign.get(), 1094);
        Finish();
        EXPECT_EQ(Cell(*sign, 0, 1), QStringLiteral("签名成功")) << type;
        signatures.push_back(source + ".asc");
    }
    keys.signers.clear();  // verification needs no key
    List(*sign, signatures);
    EXPECT_EQ(sign->Rows().Kind(1), kFileSignedDetach);
    Click(sign.get(), 1096);
    Finish();
    for (int r = 0; r < 3; ++r) EXPECT_EQ(Cell(*sign, r, 1), QStringLiteral("有效签名")) << r;
    EXPECT_NE(sign->LogText().find("共验证3个文件,有效3个,无效0个"), std::string::npos);

    // a.txt.sig beside a.txt, listed as of unknown kind.
    keys.signers = {bob};
    control<QCheckBox>(sign.get(), 1097)->click();
    control<QComboBox>(sign.get(), 1120)->setCurrentIndex(1);
    const std::string data = Put("a.txt", "data\n");
    List(*sign, {data});
    Click(sign.get(), 1094);
    Finish();
    ASSERT_TRUE(testsupport::file_exists(data + ".sig"));
    sign->Rows().Clear();
    sign->Rows().AppendRow(data + ".sig", kFileUnknown);
    Command(sign.get(), "forceVerifyAction")->trigger();
    Finish();
    EXPECT_EQ(Cell(*sign, 0, 1), QStringLiteral("有效签名"));
    EXPECT_TRUE(ui.shown().empty());

    // Tampered data makes the signature bad; nothing is written.
    write_file(data, "other data\n");
    sign->Rows().SetChecked(0, true);
    Command(sign.get(), "forceVerifyAction")->trigger();
    Finish();
    EXPECT_NE(Cell(*sign, 0, 1), QStringLiteral("有效签名"));
    EXPECT_EQ(read_file(data), "other data\n");
}

// While a batch of one page runs both pages grey their commands and the
// other page refuses to start; 终止任务 does not bring the buttons back,
// the end of the batch does.
TEST_F(BatchPagesTest, RunningBatchGreysBothPagesUntilItReallyEnds) {
    keys.signers = {alice};
    ui.signingPasswords = {std::string("alice-pass")};
    ui.Hold();
    const std::string a = Put("a.txt", "a\n"), b = Put("b.txt", "b\n");
    List(*sign, {a, b});
    Click(sign.get(), 1094);
    PumpUntil([&] { return ui.Asked(); });
    QApplication::processEvents();

    for (int id : {1094, 1096, 1095, 1110}) {
        EXPECT_FALSE(control<QPushButton>(sign.get(), id)->isEnabled()) << id;
        EXPECT_FALSE(control<QPushButton>(file.get(), id)->isEnabled()) << id;
    }
    EXPECT_TRUE(control<QPushButton>(sign.get(), 1115)->isEnabled());
    EXPECT_FALSE(control<QPushButton>(file.get(), 1115)->isEnabled());
    for (const char* name : {"signAction", "verifyAction", "forceVerifyAction", "clearListAction",
                             "signItemsAction", "verifyItemsAction"})
        EXPECT_FALSE(Command(sign.get(), name)->isEnabled()) << name;
    for (const char* name : {"encryptAction", "decryptAction", "clearListAction"})
        EXPECT_FALSE(Command(file.get(), name)->isEnabled()) << name;

    // The other page: no start, no clearing, no adding.
    keys.recipients = {bob};
    List(*file, {});
    EXPECT_EQ(file->Logic().AddFile(a), 0);
    EXPECT_FALSE(file->Logic().Start(true, false, false, {}));
    EXPECT_EQ(prompter.Texts(), (Strings{"操作进在进行,不能多任务处理."}));

    Click(sign.get(), 1115);
    // Longer than the original's fixed wait: still greyed, the worker holds.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1200) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(control<QPushButton>(sign.get(), 1094)->isEnabled());
    EXPECT_TRUE(state.Running());

    ui.Release();
    Finish();
    for (int id : {1094, 1096, 1095, 1110}) {
        EXPECT_TRUE(control<QPushButton>(sign.get(), id)->isEnabled()) << id;
        EXPECT_TRUE(control<QPushButton>(file.get(), id)->isEnabled()) << id;
    }
    EXPECT_FALSE(control<QPushButton>(sign.get(), 1115)->isEnabled());
    EXPECT_TRUE(Command(file.get(), "clearListAction")->isEnabled());
    // Stopped at the first file: nothing signed, the second row untouched.
    EXPECT_EQ(files_in(dir.path()), (Strings{"a.txt", "b.txt"}));
    EXPECT_TRUE(sign->Rows().Checked(1));
    EXPECT_EQ(read_file(a), "a\n");
}

// A drop adds files and folders by their exact names without renaming
// anything; with add-and-encrypt on it starts a batch of every checked row.
TEST_F(BatchPagesTest, DroppedNamesAreKeptAndAddAndEncryptStarts) {
    const Strings names = {"a b.txt", "-lead \"q\".txt", "\xff\xfe.bin"};
    Strings dropped;
    for (const std::string& n : names) dropped.push_back(Put(n, "content of " + n));
    ASSERT_EQ(mkdir(dir.file("sub dir").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("sub dir/inner").c_str(), 0700), 0);
    write_file(dir.file("sub dir/z.txt"), "z");
    write_file(dir.file("sub dir/y.txt"), "y");
    write_file(dir.file("sub dir/inner/x.txt"), "x");
    dropped.push_back(dir.file("sub dir"));
    dropped.push_back(dir.file("missing.txt"));
    const Strings before = files_in(dir.path());

    const auto drop = [&](const Strings& paths) {
        std::string list = "# dropped\r\n";
        for (const std::string& p : paths) list += FileUrl(p) + "\r\n";
        QMimeData mime;
        mime.setData(QStringLiteral("text/uri-list"), QByteArray::fromStdString(list));
        // As from the file manager: the drag enters, then drops.
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(file.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(file.get(), &event);
        EXPECT_TRUE(event.isAccepted());
    };
    drop(dropped);
    ASSERT_EQ(file->Rows().RowCount(), 5);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(file->Rows().Path(r), dropped[r]);
    EXPECT_EQ(file->Rows().Path(3), dir.file("sub dir/y.txt"));
    EXPECT_EQ(file->Rows().Path(4), dir.file("sub dir/z.txt"));
    EXPECT_EQ(files_in(dir.path()), before);
    EXPECT_FALSE(state.Running());

    Command(file.get(), "addAndForwardAction")->trigger();
    EXPECT_EQ(IniRead("PgpSettings", "EncFlag", "0"), "1");
    keys.recipients = {bob};
    file->Rows().SetChecked(3, false);
    drop({dropped[1]});
    EXPECT_TRUE(state.Running());
    Finish();
    ASSERT_EQ(file->Rows().RowCount(), 6);
    for (int r : {0, 1, 2, 4, 5}) EXPECT_EQ(Cell(*file, r, 1), QStringLiteral("加密成功")) << r;
    for (const std::string& n : names) EXPECT_TRUE(testsupport::file_exists(dir.file(n + ".asc"))) << n;
    EXPECT_FALSE(testsupport::file_exists(dir.file("sub dir/y.txt.asc")));
}

// The options go to the configuration file at once and a new page object
// shows them; the delete box follows 签名打包; a bad DeleteSrc reads as 0.
TEST_F(BatchPagesTest, OptionsAreKeptAcrossPageObjects) {
    control<QCheckBox>(file.get(), 1097)->click();
    Command(file.get(), "addAndBackwardAction")->trigger();
    control<QCheckBox>(sign.get(), 1097)->click();
    Command(sign.get(), "addAndForwardAction")->trigger();
    auto* box = control<QComboBox>(sign.get(), 1129);
    EXPECT_FALSE(box->isEnabled());
    control<QCheckBox>(sign.get(), 1125)->click();
    EXPECT_TRUE(box->isEnabled());
    box->setCurrentIndex(2);
    emit box->activated(2);
    const Strings keys_written = {IniRead("PgpSettings", "FileArmor", ""), IniRead("PgpSettings", "DencFlag", ""),
                                  IniRead("PgpSettings", "SignArmor", ""), IniRead("PgpSettings", "SignFlag", ""),
                                  IniRead("PgpSettings", "ZipFlag", ""),   IniRead("PgpSettings", "DeleteSrc", "")};
    EXPECT_EQ(keys_written, (Strings{"0", "1", "0", "1", "1", "2"}));

    MakePages();
    EXPECT_FALSE(control<QCheckBox>(file.get(), 1097)->isChecked());
    EXPECT_TRUE(Command(file.get(), "addAndBackwardAction")->isChecked());
    EXPECT_FALSE(Command(file.get(), "addAndForwardAction")->isChecked());
    EXPECT_FALSE(control<QCheckBox>(sign.get(), 1097)->isChecked());
    EXPECT_TRUE(Command(sign.get(), "addAndForwardAction")->isChecked());
    EXPECT_TRUE(control<QCheckBox>(sign.get(), 1125)->isChecked());
    EXPECT_EQ(control<QComboBox>(sign.get(), 1129)->currentIndex(), 2);
    EXPECT_TRUE(control<QComboBox>(sign.get(), 1129)->isEnabled());
    // Not saved: the kind and type boxes start at public key and detached.
    EXPECT_EQ(control<QComboBox>(file.get(), 1120)->currentIndex(), 1);
    EXPECT_EQ(control<QComboBox>(sign.get(), 1120)->currentIndex(), 1);

    control<QCheckBox>(sign.get(), 1125)->click();
    EXPECT_FALSE(control<QComboBox>(sign.get(), 1129)->isEnabled());
    EXPECT_EQ(IniRead("PgpSettings", "ZipFlag", ""), "0");
    IniWrite("PgpSettings", "DeleteSrc", "7");
    MakePages();
    EXPECT_EQ(control<QComboBox>(sign.get(), 1129)->currentIndex(), 0);
}

// Keys and mouse on the list: Ctrl+A selects and ticks every row, Delete
// removes the selected ones, a click ticks its row, a right click ticks the
// row under the cursor and opens the menu with its packaging entries greyed.
TEST_F(BatchPagesTest, ListKeysClicksAndMenu) {
    sign->show();
    List(*sign, {Put("1", "1"), Put("2", "2"), Put("3", "3")});
    for (int r = 0; r < 3; ++r) sign->Rows().SetChecked(r, false);
    auto* list = control<QTableView>(sign.get(), 1002);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(sign->Rows().index(1, 2)).center());
    EXPECT_TRUE(sign->Rows().Checked(1));
    EXPECT_FALSE(sign->Rows().Checked(0));

    emit list->customContextMenuRequested(list->visualRect(sign->Rows().index(2, 3)).center());
    auto* menu = control<QMenu>(sign.get(), 203);
    EXPECT_TRUE(menu->isVisible());
    menu->close();
    EXPECT_TRUE(sign->Rows().Checked(2));
    for (const char* name : {"packSourcesAction", "packTargetsAction", "packBothAction", "packFilesAction",
                             "packFolderAction"})
        EXPECT_TRUE(Command(sign.get(), name)->isEnabled()) << name;
    for (const char* name : {"packFilesAction", "packFolderAction"})
        EXPECT_TRUE(Command(file.get(), name)->isEnabled()) << name;

    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), 3);
    for (int r = 0; r < 3; ++r) EXPECT_TRUE(sign->Rows().Checked(r));
    list->selectionModel()->select(sign->Rows().index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_EQ(sign->Rows().RowCount(), 2);
    EXPECT_EQ(sign->Rows().Path(0), dir.file("2"));
    // 清空 empties the list; the files stay.
    Click(sign.get(), 1110);
    EXPECT_EQ(sign->Rows().RowCount(), 0);
    EXPECT_EQ(files_in(dir.path()), (Strings{"1", "2", "3"}));
}

// The row commands pack the selected rows' existing sources and targets,
// last row first, the sources before the targets; the file commands pack
// what their dialogs chose. Both pages have the file commands.
TEST_F(BatchPagesTest, PackagingCommandsPackRowsFilesAndFolders) {
    List(*sign, {Put("1.txt", "1"), Put("2.txt", "2"), Put("3.txt", "3")});
    sign->Rows().SetResult(0, "签名成功", Put("1.txt.sig", "s1"), "");
    sign->Rows().SetResult(2, "签名失败", "无效的密码", "");
    auto* list = control<QTableView>(sign.get(), 1002);
    for (int row : {0, 2})
        list->selectionModel()->select(sign->Rows().index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const std::pair<const char*, Strings> commands[] = {
        {"packSourcesAction", {"3.txt", "1.txt"}},
        {"packTargetsAction", {"1.txt.sig"}},
        {"packBothAction", {"3.txt", "1.txt", "1.txt.sig"}},
    };
    for (const auto& [name, entries] : commands) {
        const std::string archive = dir.file(std::string(name) + ".zip");
        packaging_ui.archiveNames = {archive};
        Command(sign.get(), name)->trigger();
        std::string listing;
        testsupport::spawn_and_wait({"/usr/bin/unzip", "-Z1", archive}, {}, &listing);
        std::string expected;
        for (const std::string& e : entries) expected += e + "\n";
        EXPECT_EQ(listing, expected) << name;
    }
    EXPECT_EQ(packaging_ui.archiveInitials, (Strings{"3", "1.txt", "3"}));

    packaging_ui.files = {dir.file("2.txt")};
    packaging_ui.archiveNames = {dir.file("files")};
    Command(file.get(), "packFilesAction")->trigger();
    EXPECT_TRUE(testsupport::file_exists(dir.file("files.zip")));
    packaging_ui.folder = dir.path();
    packaging_ui.archiveNames = {std::nullopt};
    Command(sign.get(), "packFolderAction")->trigger();
    EXPECT_EQ(packaging_ui.archiveInitials.back(), "");
    EXPECT_TRUE(prompter.Shown().empty());
}

// 加密文件项 clears the list, asks for data files and encrypts them; a
// cancelled choice starts nothing.
TEST_F(BatchPagesTest, ItemCommandsClearChooseAndStart) {
    keys.recipients = {bob};
    List(*file, {Put("old.txt", "old")});
    Command(file.get(), "encryptItemsAction")->trigger();  // cancelled
    EXPECT_EQ(file->Rows().RowCount(), 1);
    EXPECT_FALSE(state.Running());
    chosen = {Put("new.txt", "new")};
    Command(file.get(), "encryptItemsAction")->trigger();
    Finish();
    ASSERT_EQ(file->Rows().RowCount(), 1);
    EXPECT_EQ(Cell(*file, 0, 1), QStringLiteral("加密成功"));
    EXPECT_EQ(chooser_titles, (Strings{"选择数据文件", "选择数据文件"}));
    EXPECT_FALSE(testsupport::file_exists(dir.file("old.txt.asc")));

    // 增加文件项(2): the picker's text, a folder giving its files.
    ASSERT_EQ(mkdir(dir.file("picked").c_str(), 0700), 0);
    write_file(dir.file("picked/1.txt"), "1");
    write_file(dir.file("picked/2.txt"), "2");
    bool asked = false;
    file->SetPathAsker([&] {
        asked = true;
        return std::optional<PathPick>({{}, "  " + dir.file("picked") + "  "});
    });
    Command(file.get(), "addPathsAction")->trigger();
    EXPECT_TRUE(asked);
    ASSERT_EQ(file->Rows().RowCount(), 3);
    EXPECT_EQ(file->Rows().Path(2), dir.file("picked/2.txt"));
    // Picked names are taken exactly as they are.
    write_file(dir.file("x;y.txt "), "x");
    file->SetPathAsker([&] { return std::optional<PathPick>({{dir.file("x;y.txt ")}, {}}); });
    Command(file.get(), "addPathsAction")->trigger();
    ASSERT_EQ(file->Rows().RowCount(), 4);
    EXPECT_EQ(file->Rows().Path(3), dir.file("x;y.txt "));
}
