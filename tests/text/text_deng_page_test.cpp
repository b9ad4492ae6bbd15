// The text page and its panes, headless: the controls and their ids, the
// split buttons' menus and captions, the panes' context menus, bytes kept
// through a pane, paste as one step, a dropped file, and a round trip
// through the page's buttons with the real engine.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "batch_queue.h"
#include "batch_state.h"
#include "fake_key_choice.h"
#include "engine_run.h"
#include "key_fixture.h"
#include "memory_clipboard.h"
#include "modal_driver.h"
#include "my_rich_edit.h"
#include "qt_prompter.h"
#include "scripted_file_ops_ui.h"
#include "text_deng_page.h"

using testsupport::control;
using testsupport::PumpUntil;
using testsupport::write_file;

namespace {

using Strings = std::vector<std::string>;

struct ScriptedPaneUi : PaneFileUi {
    std::optional<std::string> AskOpenPath(const std::string&) override { return std::nullopt; }
    std::optional<PaneSaveChoice> AskSavePath() override {
        ++saveAsks;
        return std::nullopt;
    }
    int saveAsks = 0;
};

// The entries' texts in order, "-" for a separator.
Strings Entries(const QMenu* menu) {
    Strings texts;
    for (const QAction* a : menu->actions()) texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return texts;
}

class TextPageWidget : public keystest::KeyPageTest {
protected:
    TextPageWidget() { page.SetPaneFileUi(paneUi); }
    CMyRichEdit* left() { return page.Pane(PANE_LEFT); }
    CMyRichEdit* right() { return page.Pane(PANE_RIGHT); }

    FakeKeyChoice keys;
    CBatchState batches;
    testsupport::ScriptedFileOpsUi ui;
    testsupport::ListedKeyNames names;
    testsupport::MemoryClipboard clipboard;
    QtPrompter windows{[] { return static_cast<QWidget*>(nullptr); }};
    ScriptedPaneUi paneUi;
    CTextDEngPage page{TextPageParts{keys, logic, batches, ui, prompter, names}, windows};
};

TEST_F(TextPageWidget, ControlsCarryTheirIdsAndTexts) {
    EXPECT_EQ(page.property("uiId").toInt(), 205);
    const struct {
        int id;
        const char* text;
    } buttons[] = {{1110, "清空"},   {1111, "清空"}, {1112, "撤销"},   {1113, "撤销"}, {32809, "打开"},
                   {32810, "保存"},  {32811, "另存为"}, {32812, "打开"}, {32813, "保存"}, {32825, "另存为"},
                   {1130, "复制"},   {1122, "复制"}, {1131, "粘贴"},   {1109, "粘贴"}, {1094, "加密"},
                   {1116, "签名"},   {1095, "解密/验证"}, {1085, "全选"}, {1127, "全选"}, {1115, "终止任务"}};
    for (const auto& b : buttons) EXPECT_EQ(control<QPushButton>(&page, b.id)->text().toStdString(), b.text) << b.id;
    EXPECT_TRUE(control<QPushButton>(&page, 1115)->isHidden());
    auto* armor = control<QCheckBox>(&page, 1097);
    EXPECT_TRUE(armor->isHidden());
    EXPECT_EQ(armor->text().toStdString(), "输出为文本");

    auto* kind = control<QComboBox>(&page, 1114);
    ASSERT_EQ(kind->count(), 3);
    EXPECT_EQ(kind->itemText(2).toStdString(), "签名加密(私钥+公钥)");
    EXPECT_EQ(kind->currentIndex(), 1);
    auto* sign_kind = control<QComboBox>(&page, 1121);
    ASSERT_EQ(sign_kind->count(), 2);
    EXPECT_EQ(sign_kind->currentText().toStdString(), "明文签名");
    sign_kind->setCurrentIndex(0);
    EXPECT_FALSE(page.Logic().ClearSignature());
    kind->setCurrentIndex(0);
    EXPECT_EQ(page.Logic().EncryptKind(), 0);

    EXPECT_EQ(control<CMyRichEdit>(&page, 1000)->Kind(), PANE_KIND_PLAIN);
    EXPECT_EQ(control<CMyRichEdit>(&page, 1006)->Kind(), PANE_KIND_OPENPGP);

    const struct {
        int button, menu;
        const char* caption;
        Strings entries;
    } splits[] = {
        {1124, 225, "加密剪贴板文本", {"加密剪贴板文本", "签名剪贴板文本", "解密/验证剪贴板文本"}},
        {1119, 226, "签名左框文本", {"签名左框文本", "加密左框文本", "解密/验证右框文本"}},
    };
    for (const auto& s : splits) {
        auto* split = control<QToolButton>(&page, s.button);
        EXPECT_EQ(split->popupMode(), QToolButton::MenuButtonPopup);
        EXPECT_EQ(split->text().toStdString(), s.caption);
        ASSERT_NE(split->menu(), nullptr);
        EXPECT_EQ(split->menu()->property("uiId").toInt(), s.menu);
        EXPECT_EQ(Entries(split->menu()), s.entries);
    }
}

// A menu entry becomes the button's caption and runs (here refused: the
// clipboard is empty); a click on the button runs it again.
TEST_F(TextPageWidget, AChosenEntryBecomesTheSplitButtonsCaption) {
    auto* split = control<QToolButton>(&page, 1124);
    QAction* decrypt = split->menu()->actions().at(2);
    decrypt->trigger();
    PumpUntil([&] { return !prompter.Texts().empty(); });
    EXPECT_EQ(split->text().toStdString(), "解密/验证剪贴板文本");
    EXPECT_EQ(prompter.Texts(), Strings{"剪贴板为空."});
    EXPECT_EQ(control<QToolButton>(&page, 1119)->text().toStdString(), "签名左框文本");

    clipboard.text = "no armor at all";
    split->click();
    EXPECT_EQ(prompter.Texts(), (Strings{"剪贴板为空.", "未知数据类型."}));
}

TEST_F(TextPageWidget, ContextMenusInTheirOrder) {
    const Strings tail = {"全选", "清除选定", "撤销", "-", "剪切", "复制", "粘贴", "设置字体", "自动换行"};
    const auto expected = [&](Strings head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    std::unique_ptr<QMenu> left_menu(left()->BuildContextMenu());
    EXPECT_EQ(Entries(left_menu.get()), expected({"打开文件", "保存文件", "另存为", "-", "加密文本", "签名文本", "-"}));
    std::unique_ptr<QMenu> right_menu(right()->BuildContextMenu());
    EXPECT_EQ(Entries(right_menu.get()), expected({"打开文件", "保存文件", "另存为", "-", "解密/验证文本", "-"}));
    PaneFileCommands files(prompter, paneUi);
    CMyRichEdit log(PANE_KIND_SHOW, files);
    std::unique_ptr<QMenu> log_menu(log.BuildContextMenu());
    EXPECT_EQ(Entries(log_menu.get()), expected({"保存为文件", "-"}));

    // 自动换行 is ticked while the pane wraps and toggles it.
    QAction* wrap = left_menu->actions().back();
    EXPECT_TRUE(wrap->isChecked());
    wrap->trigger();
    EXPECT_FALSE(left()->WordWrap());
    std::unique_ptr<QMenu> again(left()->BuildContextMenu());
    EXPECT_FALSE(again->actions().back()->isChecked());

    // 加密文本 asks the page: the busy key page refuses it.
    ASSERT_TRUE(logic.SetBusy());
    left_menu->actions().at(4)->trigger();
    PumpUntil([&] { return !prompter.Texts().empty(); });
    EXPECT_EQ(prompter.Texts(), Strings{"操作进在进行,不能多任务处理."});
    logic.ClearBusy();
}

// What a pane was given it gives back exactly until its text is edited:
// bytes in no coding and CR LF line ends survive, also a font change. An edit of bytes that were not
// UTF-8 loses what the pane could not show, so saving it asks first and on
// no leaves the file as it was; an edit of UTF-8 text saves without asking.
TEST_F(TextPageWidget, APaneKeepsItsBytesUntilEdited) {
    testsupport::TempDir dir;
    const std::string bytes("\xc4\xe3\xba\xc3\r\nline\xff\r\n", 12);
    write_file(dir.file("gbk.txt"), bytes);
    prompter.Clear();
    left()->Load(bytes);
    left()->SetCurrentFile(dir.file("gbk.txt"));
    EXPECT_EQ(left()->Bytes(), bytes);
    EXPECT_FALSE(left()->Lossy());
    // A font for a selection changes no text.
    left()->moveCursor(QTextCursor::Start);
    left()->moveCursor(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
    QFont bold = left()->font();
    bold.setBold(true);
    left()->ApplyFont(bold);
    EXPECT_EQ(left()->Bytes(), bytes);
    EXPECT_FALSE(left()->Lossy());
    left()->moveCursor(QTextCursor::End);
    left()->insertPlainText(QStringLiteral("x"));
    EXPECT_TRUE(left()->Lossy());
    EXPECT_FALSE(left()->SaveFile());
    EXPECT_EQ(prompter.Texts().size(), 1u);
    EXPECT_EQ(testsupport::read_file(dir.file("gbk.txt")), bytes);
    left()->undo();
    EXPECT_FALSE(left()->Lossy());
    EXPECT_EQ(left()->Bytes(), bytes);

    prompter.Clear();
    left()->Load("\xe4\xbd\xa0\xe5\xa5\xbd\n");
    left()->SetCurrentFile(dir.file("utf8.txt"));
    left()->insertPlainText(QStringLiteral("x"));
    EXPECT_FALSE(left()->Lossy());
    EXPECT_TRUE(left()->SaveFile());
    EXPECT_TRUE(prompter.Texts().empty());
    EXPECT_EQ(testsupport::read_file(dir.file("utf8.txt")), left()->Bytes());
}

TEST_F(TextPageWidget, PasteReplacesTheSelectionAsOneUndoStep) {
    left()->setPlainText(QStringLiteral("before"));
    left()->selectAll();
    QApplication::clipboard()->setText(QStringLiteral("pasted\nin two lines"));
    control<QPushButton>(&page, 1131)->click();
    EXPECT_EQ(left()->toPlainText(), QStringLiteral("pasted\nin two lines"));
    control<QPushButton>(&page, 1112)->click();
    EXPECT_EQ(left()->toPlainText(), QStringLiteral("before"));

    // 复制 puts the whole pane on the clipboard and leaves nothing selected.
    right()->setPlainText(QStringLiteral("all of it"));
    control<QPushButton>(&page, 1122)->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("all of it"));
    EXPECT_FALSE(right()->textCursor().hasSelection());
}

// The first dropped path opens when it is a file; an operation's result
// then clears the pane's file, so 保存 asks for a name.
TEST_F(TextPageWidget, ADroppedFileOpensAndAResultForgetsIt) {
    testsupport::TempDir dir;
    write_file(dir.file("letter.txt"), "dropped text");
    write_file(dir.file("second.txt"), "second");
    const auto drop = [&](const std::string& list) {
        QMimeData data;
        data.setData(QStringLiteral("text/uri-list"), QByteArray::fromStdString(list));
        // As from the file manager: the drag enters, then drops.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(left()->viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(left()->viewport(), &event);
        EXPECT_TRUE(event.isAccepted());
    };
    drop("file://" + dir.path() + "/\r\nfile://" + dir.file("second.txt") + "\r\n");
    EXPECT_EQ(left()->Bytes(), "");
    drop("file://" + dir.file("letter.txt") + "\r\nfile://" + dir.file("second.txt") + "\r\n");
    EXPECT_EQ(left()->Bytes(), "dropped text");
    EXPECT_EQ(left()->CurrentFile(), dir.file("letter.txt"));

    keys.recipients = {testsupport::listed_fingerprint("bob@example.org")};
    right()->Load("old");
    right()->SetCurrentFile(dir.file("old.asc"));
    control<QPushButton>(&page, 1094)->click();
    EXPECT_NE(right()->Bytes().find("-----BEGIN PGP MESSAGE-----"), std::string::npos)
        << ::testing::PrintToString(prompter.Texts());
    EXPECT_EQ(right()->CurrentFile(), "");
    control<QPushButton>(&page, 32813)->click();
    EXPECT_EQ(paneUi.saveAsks, 1);

    // And back through 解密/验证 into a cleared left pane.
    control<QPushButton>(&page, 1110)->click();
    EXPECT_EQ(left()->Bytes(), "");
    control<QPushButton>(&page, 1095)->click();
    EXPECT_EQ(left()->Bytes(), "dropped text");
    EXPECT_EQ(left()->CurrentFile(), "");
}

}  // namespace
