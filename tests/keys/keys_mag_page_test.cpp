// The key page driven headless over the real engine's keys.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <memory>

#include "group_tree_model.h"
#include "key_cache_build.h"
#include "key_fixture.h"
#include "key_list_model.h"
#include "key_store.h"
#include "keys_mag_page.h"
#include "modal_driver.h"
#include "qt_prompter.h"
#include "scripted_key_gen_ui.h"
#include "scripted_key_import_ui.h"
#include "scripted_prompter.h"

using keystest::ListedKeyIds;

namespace {

// Looks up a page menu by its uiId, then the action whose "uiId" property equals action_id. It
// returns null when either is missing, and the tests call ->trigger() on the result directly, so
// both must exist.
QAction* MenuAction(QWidget* page, int menu_id, int action_id) {
    QMenu* menu = testsupport::control<QMenu>(page, menu_id);
    if (!menu) return nullptr;
    for (QAction* a : menu->actions())
        if (a->property("uiId").toInt() == action_id) return a;
    return nullptr;
}

// Lists the uiIds of the menu's actions in their order, skipping separators. The menu must exist,
// because its result is used without a check.
std::vector<int> MenuIds(QWidget* page, int menu_id) {
    std::vector<int> ids;
    for (QAction* a : testsupport::control<QMenu>(page, menu_id)->actions())
        if (!a->isSeparator()) ids.push_back(a->property("uiId").toInt());
    return ids;
}

// Drives a real CKeysMagPage over the started engine's keyring, which holds Alice and Bob, both
// with secret keys. The store is given a "Work" group, so the tree shows the default group and
// Work under its root.
class KeysMagPageTest : public ::testing::Test {
protected:
    // Order matters here. The store is loaded before the Work group is added, and the page is
    // shown before its controls are looked up. InitialLoad fills the list only after the view and
    // tree pointers are known to exist.
    void SetUp() override {
        ASSERT_TRUE(store.Load());
        work = store.CreateGroupEntry("Work");
        page = std::make_unique<CKeysMagPage>(store, caches, prompter, host, windows);
        page->resize(800, 400);
        page->show();
        list = testsupport::control<QTableView>(page.get(), 1001);
        tree = testsupport::control<QTreeView>(page.get(), 1108);
        ASSERT_NE(list, nullptr);
        ASSERT_NE(tree, nullptr);
        ASSERT_TRUE(page->InitialLoad());
    }
    // Destroys the page first, while the store, caches, prompters and host it was built over still
    // exist.
    void TearDown() override { page.reset(); }
    // Reads the display text through the view's model, so the row number follows the current sort
    // order.
    QString Cell(int row, int column) const { return list->model()->index(row, column).data().toString(); }
    // Returns the first row whose first column contains the text, or -1. Sorting, deleting and
    // reloading move rows, so the tests call it again after each change instead of keeping row
    // numbers.
    int RowOf(const char* uid_part) const {
        for (int r = 0; r < list->model()->rowCount(); ++r)
            if (Cell(r, 0).contains(QString::fromUtf8(uid_part))) return r;
        return -1;
    }
    // A click on one row: it alone is selected.
    void SelectRow(int row) {
        // ClearAndSelect with Rows drops every other selected row and selects the whole row, just
        // as a plain click does.
        list->selectionModel()->select(list->model()->index(row, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Returns the last status text the page sent to the host, or "" when none was sent.
    std::string LastStatus() const { return host.statuses.empty() ? "" : host.statuses.back(); }
    // A right-click on the tree item (none: empty space below the items);
    // the menu it opened, closed again.
    QMenu* TreeMenuOn(const QModelIndex& index) {
        // An invalid index stands for empty space 5 pixels above the bottom of the viewport, below
        // the items.
        const QPoint at = index.isValid() ? tree->visualRect(index).center()
                                          : QPoint(5, tree->viewport()->height() - 5);
        // Emitting the signal runs the page's right-click handler at that point. The menu it pops
        // up does not block, so whichever of the group menu 206 or the root menu 208 is visible is
        // closed and returned.
        emit tree->customContextMenuRequested(at);
        for (int id : {206, 208}) {
            QMenu* menu = testsupport::control<QMenu>(page.get(), id);
            if (!menu->isVisible()) continue;
            menu->close();
            return menu;
        }
        return nullptr;
    }
    // The static_cast relies on the page giving its tree a GroupTreeModel.
    GroupTreeModel* TreeModel() const { return static_cast<GroupTreeModel*>(tree->model()); }
    // Runs the menu entry with a dialog that gets the text and "确定".
    void RunWithText(int menu_id, int action_id, int dialog_id, const QString& text) {
        // The ModalDriver is set up before the trigger because the name dialog is modal and
        // trigger returns only once it is closed. Its single step checks the dialog id, types the
        // text into 1132 and presses button 1.
        testsupport::ModalDriver driver({[=](QWidget* w) {
            EXPECT_EQ(w->property("uiId").toInt(), dialog_id);
            testsupport::control<QLineEdit>(w, 1132)->setText(text);
            testsupport::control<QPushButton>(w, 1)->click();
        }});
        MenuAction(page.get(), menu_id, action_id)->trigger();
    }

    // run is declared first, so the engine and its database exist before the store is built on
    // run.db. Members are destroyed in reverse order, after page.
    keystest::StartedApp run;
    KeyCaches caches;
    CKeyStore store{run.db, 2};
    ScriptedPrompter prompter;
    QtPrompter windows{nullptr};
    keystest::RecordingHost host;
    GroupEntry* work = nullptr;
    std::unique_ptr<CKeysMagPage> page;
    QTableView* list = nullptr;
    QTreeView* tree = nullptr;
};

}  // namespace

// Several numbers are reused with different texts: 1116 is the refresh button but "密钥说明" in the
// row menu, and 1095, 1089 and 1116 are group backups in menu 206.
TEST_F(KeysMagPageTest, ControlsColumnsAndTextsOfRealKeys) {
    EXPECT_EQ(page->objectName(), QStringLiteral("CKeysMagPage"));
    EXPECT_EQ(page->property("uiId").toInt(), 203);
    QPushButton* refresh = testsupport::control<QPushButton>(page.get(), 1116);
    QPushButton* generate = testsupport::control<QPushButton>(page.get(), 1094);
    QPushButton* remove = testsupport::control<QPushButton>(page.get(), 1095);
    QPushButton* quit = testsupport::control<QPushButton>(page.get(), 1115);
    ASSERT_TRUE(refresh && remove && quit);
    EXPECT_EQ(refresh->text(), QString::fromUtf8("刷新列表"));
    EXPECT_EQ(generate->text(), QString::fromUtf8("生成密钥"));
    EXPECT_EQ(remove->text(), QString::fromUtf8("删除密钥"));
    // The buttons' order: refresh, generate, delete, import, the exports,
    // the copy, the paste.
    EXPECT_LT(refresh->x(), generate->x());
    EXPECT_LT(generate->x(), remove->x());
    int left = remove->x();
    for (const auto& [id, text] : {std::pair{1126, "导入密钥"}, {1089, "导出公钥"}, {1085, "导出私钥"},
                                   {1124, "复制所选公钥"}, {1119, "从剪贴板粘帖"}}) {
        QPushButton* button = testsupport::control<QPushButton>(page.get(), id);
        ASSERT_NE(button, nullptr) << id;
        EXPECT_EQ(button->text(), QString::fromUtf8(text));
        EXPECT_LT(left, button->x());
        left = button->x();
    }
    // The page starts alone with refresh shown and quit hidden. SetAlone(false) hides refresh, and
    // SetAlone(true) shows the page's buttons again while quit stays hidden.
    EXPECT_TRUE(refresh->isVisible());
    EXPECT_FALSE(quit->isVisible());
    page->SetAlone(false);
    EXPECT_FALSE(refresh->isVisible());
    page->SetAlone(true);
    EXPECT_TRUE(remove->isVisible());
    EXPECT_FALSE(quit->isVisible());

    // The tree: root, default group selected, the other groups.
    const QModelIndex root = tree->model()->index(0, 0);
    EXPECT_EQ(root.data().toString(), QString::fromUtf8("用户组"));
    EXPECT_TRUE(tree->isExpanded(root));
    EXPECT_EQ(tree->model()->rowCount(root), 2);
    EXPECT_EQ(GroupTreeModel::GroupIdAt(tree->currentIndex()), k_default_group_id);
    // The tree takes a quarter of the width.
    EXPECT_NEAR(tree->width(), list->width() / 3, 10);

    // The list columns are the user id, then the short key id ("0x" plus 8 hex digits, 10
    // characters), the kind, the lengths, the algorithms, the validity with its flag brackets, the
    // owner trust and a 10-character date. Column 8 holds the description.
    ASSERT_EQ(list->model()->rowCount(), 2);
    const int alice = RowOf("Alice");
    ASSERT_GE(alice, 0);
    EXPECT_EQ(Cell(alice, 0), QStringLiteral("Alice Test <alice@example.org>"));
    EXPECT_TRUE(Cell(alice, 1).startsWith(QStringLiteral("0x")));
    EXPECT_EQ(Cell(alice, 1).size(), 10);
    EXPECT_EQ(Cell(alice, 2), QString::fromUtf8("公钥/私钥对"));
    EXPECT_EQ(Cell(alice, 3), QStringLiteral("1024/1024"));
    EXPECT_EQ(Cell(alice, 4), QStringLiteral("RSA/RSA"));
    EXPECT_TRUE(Cell(alice, 5).startsWith(QStringLiteral("[] ")));
    EXPECT_EQ(Cell(alice, 6), QString::fromUtf8("完全信任"));
    EXPECT_EQ(Cell(alice, 7).size(), 10);

    // The menus hold the commands that exist, in their order.
    EXPECT_EQ(MenuIds(page.get(), 207), (std::vector<int>{32808, 1116, 32829, 1094, 1095, 1126, 1089, 1085, 1122, 1130, 1131,
                                                          1127, 1124, 1119, 32826, 32827, 32828}));
    EXPECT_EQ(MenuAction(page.get(), 207, 1116)->text(), QString::fromUtf8("密钥说明"));
    EXPECT_EQ(MenuAction(page.get(), 207, 32808)->text(), QString::fromUtf8("查看属性"));
    // Menu 231 is the list's menu for empty space. The row menu 207 holds the full command set.
    EXPECT_EQ(MenuIds(page.get(), 231), (std::vector<int>{1094, 1126, 32829, 1119}));
    EXPECT_EQ(MenuIds(page.get(), 206),
              (std::vector<int>{32809, 32810, 32811, 1094, 1126, 1119, 1095, 1089, 1116, 1130, 1131, 1127}));
    // On a group the same numbers are its backups.
    EXPECT_EQ(MenuAction(page.get(), 206, 1095)->text(), QString::fromUtf8("备份该组公钥"));
    EXPECT_EQ(MenuAction(page.get(), 206, 1089)->text(), QString::fromUtf8("备份该组私钥"));
    EXPECT_EQ(MenuAction(page.get(), 206, 1116)->text(), QString::fromUtf8("备份该组密钥(含私钥)"));
    EXPECT_EQ(MenuAction(page.get(), 207, 1122)->text(), QString::fromUtf8("导出密钥对"));
    EXPECT_EQ(MenuIds(page.get(), 208), (std::vector<int>{32809, 1094, 1126, 1119}));
    EXPECT_EQ(MenuAction(page.get(), 206, 1119)->text(), QString::fromUtf8("粘帖密钥"));
    EXPECT_EQ(MenuAction(page.get(), 206, 32811)->text(), QString::fromUtf8("删除用户组"));
}

// The tick belongs to the key, not to the row. After the descending sort Bob moves to row 0 with
// his tick, and Alice, now row 1, stays unticked.
TEST_F(KeysMagPageTest, SortingKeepsTheBoxesWithTheirKeys) {
    list->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(RowOf("Alice"), 0);
    ASSERT_TRUE(list->model()->setData(list->model()->index(RowOf("Bob"), 0), Qt::Checked, Qt::CheckStateRole));
    list->sortByColumn(0, Qt::DescendingOrder);
    EXPECT_EQ(RowOf("Bob"), 0);
    EXPECT_EQ(list->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(list->model()->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    std::vector<KeyEntry*> keys, pairs;
    // Only the ticked key comes back, which shows that SelectedKeys follows the ticks after
    // sorting.
    page->SelectedKeys(keys, pairs, false);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_NE(keys[0]->user_id.find("Bob"), std::string::npos);
}

// Ticks and row selection mirror each other, and every change sends a status with the total, the
// public-only count and the secret count. Both fixture keys have secret keys, so the secret count
// always equals the total and the public count stays 0.
TEST_F(KeysMagPageTest, TickingSelectsAndSelectingTicksWithCountsInTheStatus) {
    const int bob = RowOf("Bob");
    ASSERT_TRUE(list->model()->setData(list->model()->index(bob, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(list->selectionModel()->isRowSelected(bob, {}));
    EXPECT_EQ(LastStatus(), "共选中1密钥,公钥0个,私钥1个");

    // 32829 is select all.
    MenuAction(page.get(), 207, 32829)->trigger();  // select all
    EXPECT_EQ(list->model()->index(RowOf("Alice"), 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(LastStatus(), "共选中2密钥,公钥0个,私钥2个");
    std::vector<KeyEntry*> keys, pairs;
    page->SelectedKeys(keys, pairs, false);
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(pairs.size(), 2u);

    list->clearSelection();
    EXPECT_EQ(LastStatus(), "共选中0密钥,公钥0个,私钥0个");
    // Ctrl+A selects through the view, and the ticks and status follow just as they do for the
    // menu command.
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(LastStatus(), "共选中2密钥,公钥0个,私钥2个");

    // Clearing a box lets its row go; choosing one row clears the others.
    ASSERT_TRUE(list->model()->setData(list->model()->index(bob, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(list->selectionModel()->isRowSelected(bob, {}));
    EXPECT_EQ(LastStatus(), "共选中1密钥,公钥0个,私钥1个");
    // Choosing one row clears the other ticks as well, because the selection is mirrored back into
    // the boxes.
    SelectRow(bob);
    EXPECT_EQ(list->model()->index(RowOf("Alice"), 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(list->model()->index(bob, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
}

// The mime data comes from the list model's selected rows and is dropped through the tree model as
// a drag would be. The drop onto the root is refused (false, nothing moved). The drop onto Work
// moves Bob rather than copying him: the tree switches to Work and lists only him, and the default
// group keeps only Alice.
TEST_F(KeysMagPageTest, DraggingRowsOntoAGroupMovesTheKeys) {
    tree->setCurrentIndex(tree->model()->index(0, 0));  // the root: every key
    ASSERT_EQ(list->model()->rowCount(), 2);
    SelectRow(RowOf("Bob"));
    auto* tree_model = static_cast<GroupTreeModel*>(tree->model());
    std::unique_ptr<QMimeData> mime(list->model()->mimeData(list->selectionModel()->selectedRows()));
    ASSERT_NE(mime, nullptr);
    // Onto the root nothing happens.
    EXPECT_FALSE(tree_model->dropMimeData(mime.get(), Qt::CopyAction, -1, -1, tree_model->RootIndex()));
    EXPECT_EQ(store.CountKeysInGroup(work->group_id), 0);

    ASSERT_TRUE(tree_model->dropMimeData(mime.get(), Qt::CopyAction, -1, -1, tree_model->IndexOfGroup(work->group_id)));
    EXPECT_EQ(store.CountKeysInGroup(work->group_id), 1);
    EXPECT_EQ(GroupTreeModel::GroupIdAt(tree->currentIndex()), work->group_id);
    ASSERT_EQ(list->model()->rowCount(), 1);
    EXPECT_TRUE(Cell(0, 0).startsWith(QStringLiteral("Bob")));

    // Clicking the default group shows the key that stayed.
    tree->setCurrentIndex(tree_model->IndexOfGroup(k_default_group_id));
    ASSERT_EQ(list->model()->rowCount(), 1);
    EXPECT_TRUE(Cell(0, 0).startsWith(QStringLiteral("Alice")));
}

TEST_F(KeysMagPageTest, DeleteAfterYesAndEncodingFromTheMenu) {
    SelectRow(RowOf("Alice"));
    // 32828 marks the selected key's encoding as 3, which the page's comment calls BIG5. The
    // unselected Bob keeps 2, as the loop below checks.
    MenuAction(page.get(), 207, 32828)->trigger();  // BIG5
    EXPECT_EQ(store.CollectKeys(-1, -1).size(), 2u);
    for (KeyEntry* e : store.CollectKeys(-1, -1))
        EXPECT_EQ(e->encoding, e->user_id.find("Alice") != std::string::npos ? 3 : 2);
    // The menu on a row marks that key's encoding; on empty space the other menu.
    const auto menu_on = [&](int row) {
        const QPoint at = row < 0 ? QPoint(5, list->viewport()->height() - 5)
                                  : list->visualRect(list->model()->index(row, 0)).center();
        emit list->customContextMenuRequested(at);
    };
    // The row menu's check marks follow the key under the cursor: 32828 for Alice, 32827 for Bob.
    // The checks read the menu while it is open.
    menu_on(RowOf("Alice"));
    EXPECT_TRUE(testsupport::control<QMenu>(page.get(), 207)->isVisible());
    EXPECT_TRUE(MenuAction(page.get(), 207, 32828)->isChecked());
    testsupport::control<QMenu>(page.get(), 207)->close();
    menu_on(RowOf("Bob"));
    EXPECT_TRUE(MenuAction(page.get(), 207, 32827)->isChecked());
    EXPECT_FALSE(MenuAction(page.get(), 207, 32828)->isChecked());
    testsupport::control<QMenu>(page.get(), 207)->close();
    menu_on(-1);
    EXPECT_TRUE(testsupport::control<QMenu>(page.get(), 231)->isVisible());
    testsupport::control<QMenu>(page.get(), 231)->close();

    // Bob's id is taken before the delete, since his entry is gone afterwards.
    const std::string bob_id = [&] {
        for (KeyEntry* e : store.CollectKeys(-1, -1))
            if (e->user_id.find("Bob") != std::string::npos) return e->key_id;
        return std::string();
    }();
    SelectRow(RowOf("Bob"));
    // The scripted prompter answers yes to the single confirmation. The delete then removes Bob
    // from the view, from the store and from the engine's own listing.
    prompter.Answer({ANSWER_YES});
    testsupport::control<QPushButton>(page.get(), 1095)->click();
    ASSERT_EQ(prompter.Texts(), std::vector<std::string>{"确定要删除选择的密钥吗?"});
    EXPECT_EQ(list->model()->rowCount(), 1);
    EXPECT_EQ(RowOf("Bob"), -1);
    EXPECT_EQ(store.FindKey(bob_id), nullptr);
    EXPECT_EQ(ListedKeyIds().size(), 1u);
}

// While the page is busy, refresh only shows the busy message and does not restart. After
// ClearBusy the host counts one restart and the list is filled again with both keys.
TEST_F(KeysMagPageTest, BusyPageRefusesTheRefreshAndTheExitAsks) {
    ASSERT_TRUE(page->Logic().SetBusy());
    EXPECT_TRUE(page->IsBusy());
    testsupport::control<QPushButton>(page.get(), 1116)->click();
    EXPECT_EQ(host.restarts, 0);
    ASSERT_EQ(prompter.Texts(), std::vector<std::string>{"密钥管理操作进在进行,不能多任务处理."});
    page->Logic().ClearBusy();
    testsupport::control<QPushButton>(page.get(), 1116)->click();
    EXPECT_EQ(host.restarts, 1);
    EXPECT_EQ(list->model()->rowCount(), 2);

    prompter.Answer({ANSWER_YES});
    // The quit button is hidden, but click() still runs it: after the yes answer the host counts a
    // quit.
    testsupport::control<QPushButton>(page.get(), 1115)->click();
    EXPECT_EQ(host.quits, 1);
}

// A right-click on a group selects it and lists its keys, so Work shows 0 rows. The root and empty
// space both open menu 208, and the root lists every key again.
TEST_F(KeysMagPageTest, TreeMenusSelectTheirGroupAndEditGroups) {
    QMenu* menu = TreeMenuOn(TreeModel()->IndexOfGroup(work->group_id));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->property("uiId").toInt(), 206);
    EXPECT_EQ(GroupTreeModel::GroupIdAt(tree->currentIndex()), work->group_id);
    EXPECT_EQ(list->model()->rowCount(), 0);  // the group's keys are shown
    menu = TreeMenuOn(TreeModel()->RootIndex());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->property("uiId").toInt(), 208);
    EXPECT_EQ(list->model()->rowCount(), 2);
    menu = TreeMenuOn({});
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->property("uiId").toInt(), 208);

    // The name has quotes in it, and the store keeps it as typed. The new group is appended as the
    // root's third child.
    RunWithText(208, 32809, 209, QString::fromUtf8("朋友 'A' \"B\""));
    const QModelIndex root = TreeModel()->RootIndex();
    ASSERT_EQ(TreeModel()->rowCount(root), 3);
    const QModelIndex added = TreeModel()->index(2, 0, root);
    EXPECT_EQ(added.data().toString(), QString::fromUtf8("朋友 'A' \"B\""));
    const int added_id = GroupTreeModel::GroupIdAt(added);
    ASSERT_NE(store.GroupEntryById(added_id), nullptr);

    // The right-click comes first so the rename in menu 206 acts on Work.
    TreeMenuOn(TreeModel()->IndexOfGroup(work->group_id));
    RunWithText(206, 32810, 209, QString::fromUtf8("工作"));
    EXPECT_EQ(TreeModel()->IndexOfGroup(work->group_id).data().toString(), QString::fromUtf8("工作"));
    EXPECT_EQ(work->name, "工作");

    // Deleting the selected group moves the tree to another valid item, and the page's shown group
    // follows that item. The default group cannot be deleted; the page only shows its message.
    TreeMenuOn(TreeModel()->IndexOfGroup(added_id));
    MenuAction(page.get(), 206, 32811)->trigger();
    EXPECT_FALSE(TreeModel()->IndexOfGroup(added_id).isValid());
    EXPECT_EQ(store.GroupEntryById(added_id), nullptr);
    // The shown group went with it: the list follows the item chosen now.
    EXPECT_EQ(page->Logic().ShownGroup(), GroupTreeModel::GroupIdAt(tree->currentIndex()));
    EXPECT_TRUE(tree->currentIndex().isValid());
    TreeMenuOn(TreeModel()->IndexOfGroup(k_default_group_id));
    MenuAction(page.get(), 206, 32811)->trigger();
    EXPECT_TRUE(TreeModel()->IndexOfGroup(k_default_group_id).isValid());
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"系统缺省联系人组不能删除!"});
}

// The row menu is opened on Bob and closed first, so command 1116 of that menu acts on him. The
// description is stored with its outer spaces trimmed and shows in column 8. Alice's cell stays
// empty.
TEST_F(KeysMagPageTest, DescriptionFromTheRowMenuShowsInItsColumn) {
    const int bob = RowOf("Bob");
    emit list->customContextMenuRequested(list->visualRect(list->model()->index(bob, 0)).center());
    testsupport::control<QMenu>(page.get(), 207)->close();
    RunWithText(207, 1116, 227, QString::fromUtf8(" 老朋友 'Bob' "));
    EXPECT_EQ(Cell(RowOf("Bob"), 8), QString::fromUtf8("老朋友 'Bob'"));
    EXPECT_EQ(Cell(RowOf("Alice"), 8), QString());
}

TEST_F(KeysMagPageTest, DoubleClickShowsThePropertiesAndATrustChangeReloadsTheList) {
    using testsupport::control;
    const int bob = RowOf("Bob");
    const QString bob_id = Cell(bob, 1);
    // The three steps run in order, one for each modal window that opens. The first checks the
    // properties dialog and changes the trust through the choice at index 2 and "修改", then opens
    // the passphrase dialog with 1085. The second fills the passphrase, and the third closes the
    // properties dialog.
    testsupport::ModalDriver driver({
        [&](QWidget* w) {
            EXPECT_EQ(w->objectName(), QStringLiteral("CKeyProDlg"));
            EXPECT_EQ(w->property("uiId").toInt(), 195);
            EXPECT_EQ(w->windowTitle(), QString::fromUtf8("密钥属性"));
            EXPECT_TRUE(control<QPlainTextEdit>(w, 1106)->toPlainText().contains(QStringLiteral("密钥ID: ") + bob_id));
            EXPECT_TRUE(control<QPlainTextEdit>(w, 1106)->isReadOnly());
            EXPECT_EQ(control<QLineEdit>(w, 1092)->text().size(), 50);
            QLineEdit* trust = control<QLineEdit>(w, 1093);
            EXPECT_EQ(trust->text(), QString::fromUtf8("完全信任"));
            auto* choices = control<QComboBox>(w, 1102);
            ASSERT_EQ(choices->count(), 5);
            EXPECT_EQ(choices->currentIndex(), 0);
            EXPECT_EQ(choices->itemText(4), QString::fromUtf8("完全信任"));
            EXPECT_EQ(control<QPushButton>(w, 1095)->text(), QString::fromUtf8("修改"));
            EXPECT_TRUE(control<QPushButton>(w, 1085)->isEnabled());
            EXPECT_FALSE(control<QPushButton>(w, 1124)->isEnabled());
            EXPECT_EQ(control<QPushButton>(w, 2)->text(), QString::fromUtf8("返回"));
            choices->setCurrentIndex(2);
            control<QPushButton>(w, 1095)->click();
            EXPECT_EQ(trust->text(), QString::fromUtf8("勉强信任"));
            control<QPushButton>(w, 1085)->click();  // the next step answers
        },
        [](QWidget* w) {
            EXPECT_EQ(w->property("uiId").toInt(), 196);
            control<QLineEdit>(w, 1092)->setText(QStringLiteral("bob-new-pass"));
            control<QLineEdit>(w, 1093)->setText(QStringLiteral("bob-new-pass"));
            control<QPushButton>(w, 1)->click();
        },
        // Closed by a step of its own: events may flow while the passphrase
        // changes, and the driver would find the dialog with no step left.
        [](QWidget* w) {
            EXPECT_EQ(w->objectName(), QStringLiteral("CKeyProDlg"));
            control<QPushButton>(w, 2)->click();
        },
    });
    // A double-click on any column of the row opens the properties. When the dialog closes after a
    // trust change, the list is loaded again, so column 6 shows the new trust.
    emit list->doubleClicked(list->model()->index(bob, 2));
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"密码修改成功!"});
    EXPECT_EQ(Cell(RowOf("Bob"), 6), QString::fromUtf8("勉强信任"));  // listed again
}

// The row menu is opened on Alice first, so 32808 shows her properties. When the dialog is closed
// with no change, no status is sent and no prompt is shown.
TEST_F(KeysMagPageTest, PropertiesFromTheRowMenuWithoutChangesReloadNothing) {
    const int alice = RowOf("Alice");
    emit list->customContextMenuRequested(list->visualRect(list->model()->index(alice, 0)).center());
    testsupport::control<QMenu>(page.get(), 207)->close();
    const size_t statuses = host.statuses.size();
    testsupport::ModalDriver driver({[&](QWidget* w) {
        EXPECT_TRUE(testsupport::control<QPlainTextEdit>(w, 1106)->toPlainText().contains(Cell(alice, 1)));
        testsupport::control<QPushButton>(w, 2)->click();
    }});
    MenuAction(page.get(), 207, 32808)->trigger();
    EXPECT_EQ(host.statuses.size(), statuses);
    EXPECT_TRUE(prompter.Shown().empty());
}

// While no generation UI is set, the button does nothing. After SetKeyGenUi, the 1094 entry of
// each of the four menus reaches the chooser, which cancels by default and opens no dialogs.
TEST_F(KeysMagPageTest, GenerateCommandListsAndSelectsTheNewKey) {
    ScriptedKeyGenUi ui;
    // Without the windows the command does nothing.
    testsupport::control<QPushButton>(page.get(), 1094)->click();
    page->SetKeyGenUi(&ui);
    for (int menu : {207, 231, 206, 208}) {
        MenuAction(page.get(), menu, 1094)->trigger();
        EXPECT_TRUE(ui.dialogs.empty());  // the chooser was cancelled
    }
    EXPECT_EQ(ui.choosers, 4);

    ui.mode = k_gen_normal;
    std::string fpr;
    // The callback stores the fingerprint of the key made on the worker. The new key must be
    // listed and selected alone, and its short id must be "0x" plus the fingerprint's last 8
    // digits (substr(32) of the 40).
    ui.generate = [&](int) { return fpr = GenerateOnWorker(SmallKeyRequest("新用户", "xin@example.cn")); };
    testsupport::control<QPushButton>(page.get(), 1094)->click();
    ASSERT_EQ(fpr.size(), 40u);
    ASSERT_EQ(list->model()->rowCount(), 3);
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), RowOf("xin@example.cn"));
    EXPECT_EQ(Cell(selected.front().row(), 1), QString::fromStdString("0x" + fpr.substr(32)));
}

// What the file page and the sign page see: the ticked keys by fingerprint
// in list order, those with a secret key as signers, and the busy flag.
TEST_F(KeysMagPageTest, ChosenKeysAreTheTickedRowsFingerprints) {
    // The page is used through its KeyChoice interface, as the other pages use it.
    KeyChoice& choice = *page;
    std::vector<std::string> recipients, signers;
    choice.ChosenKeys(recipients, signers);
    EXPECT_TRUE(recipients.empty());
    EXPECT_TRUE(signers.empty());

    const int bob = RowOf("Bob");
    ASSERT_TRUE(list->model()->setData(list->model()->index(bob, 0), Qt::Checked, Qt::CheckStateRole));
    choice.ChosenKeys(recipients, signers);
    std::vector<KeyEntry*> keys, pairs;
    page->SelectedKeys(keys, pairs, false);
    ASSERT_EQ(keys.size(), 1u);
    // Bob has a secret key, so he is both the only recipient and the only signer, by his 40-digit
    // fingerprint.
    ASSERT_EQ(recipients, std::vector<std::string>{keys[0]->fingerprint});
    EXPECT_EQ(keys[0]->fingerprint.size(), 40u);
    EXPECT_EQ(signers, recipients);

    EXPECT_FALSE(choice.KeyPageBusy());
    ASSERT_TRUE(page->Logic().SetBusy());
    EXPECT_TRUE(choice.KeyPageBusy());
    page->Logic().ClearBusy();
}

TEST_F(KeysMagPageTest, ImportButtonsAndMenusImportAndList) {
    QPushButton* import = testsupport::control<QPushButton>(page.get(), 1126);
    QPushButton* paste = testsupport::control<QPushButton>(page.get(), 1119);
    ASSERT_TRUE(import && paste);
    EXPECT_EQ(import->text(), QString::fromUtf8("导入密钥"));
    EXPECT_EQ(paste->text(), QString::fromUtf8("从剪贴板粘帖"));
    EXPECT_LT(testsupport::control<QPushButton>(page.get(), 1095)->x(), import->x());
    EXPECT_LT(import->x(), paste->x());

    // The scripted UI gives the file list in place of a file chooser. Importing Carol's public key
    // adds a third row.
    ScriptedImportUi ui;
    page->SetKeyImportUi(&ui);
    testsupport::TempDir dir;
    ui.files = {dir.file("carol.asc")};
    testsupport::write_file(ui.files[0], testsupport::foreign_public_key("Carol", "carol@example.org"));
    import->click();
    EXPECT_EQ(list->model()->rowCount(), 3);
    EXPECT_GE(RowOf("carol@example.org"), 0);
    // Every menu's entry reaches the same command (the file is there already).
    for (int menu : {207, 231, 206, 208}) MenuAction(page.get(), menu, 1126)->trigger();
    EXPECT_EQ(list->model()->rowCount(), 3);
    EXPECT_TRUE(prompter.Shown().empty());
}
