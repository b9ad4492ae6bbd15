// The key list and group tree models: checked by Qt's model tester, sorted
// on raw values, with boxes that follow their keys and drops onto groups.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <memory>

#include "group_tree_model.h"
#include "key.h"
#include "key_list_model.h"
#include "key_page_logic.h"
#include "key_store.h"

namespace {

// Entries with keys of their own, released with the set.
class SyntheticKeys {
public:
    // Builds one engine key plus a matching entry. The fingerprint is the entry's 1-based position
    // as 40 uppercase hex digits, zero-padded (the first entry gets 39 zeros then "1"). The key id
    // is the last 16 of those digits. Other fields also come from the position, so every sortable
    // column varies.
    KeyEntry* Add(const std::string& uid, int length, long created, int ownertrust, bool secret) {
        engine_key* key = nullptr;
        EXPECT_EQ(key_new(&key), GPGME_No_Error);
        const size_t n = entries_.size();
        char fpr[41];
        std::snprintf(fpr, sizeof fpr, "%040zX", n + 1);
        key->keys[0].fpr = fpr;
        key->keys[0].keyid = std::string(fpr).substr(24);
        key->keys[0].length = length;
        key->keys[0].algo = 1;
        key->keys[0].created = created;
        key->ownertrust = ownertrust;
        engine_userid u;
        u.text = uid;
        // Cycles the user id validity through 0 to 6 with the position, so the validity column has
        // mixed values to sort.
        u.validity = static_cast<int>(n % 7);
        key->uids.push_back(u);
        auto e = std::make_unique<KeyEntry>();
        e->engine_key = key;
        e->user_id = uid;
        e->key_id = key->keys[0].keyid;
        e->fingerprint = fpr;
        e->encoding = 1;
        e->has_secret = secret;
        e->type_text = secret ? "公钥/私钥对" : "公钥";
        e->length_text = std::to_string(length);
        e->created_text = std::to_string(created);
        // Cycles descriptions through "note 0" to "note 12". The second entry (n = 1) gets "note
        // 1", which the first test reads back in column 8.
        e->description = "note " + std::to_string(n % 13);
        keys_.push_back(key);
        entries_.push_back(std::move(e));
        return entries_.back().get();
    }
    // Returns the entries in the order they were added. Tests rely on this: they map source row i
    // to the i-th entry and compare whole vectors.
    std::vector<KeyEntry*> All() const {
        std::vector<KeyEntry*> all;
        for (const auto& e : entries_) all.push_back(e.get());
        return all;
    }
    ~SyntheticKeys() {
        // Releases only the engine keys. The entries themselves are freed by their unique_ptr
        // owners when the members are destroyed.
        for (engine_key* k : keys_) key_release(k);
    }

private:
    std::vector<std::unique_ptr<KeyEntry>> entries_;
    std::vector<engine_key*> keys_;
};

// The proxy's comparison, for checking an order.
class ExposedSort : public KeyListSortModel {
public:
    using KeyListSortModel::lessThan;
};

// Reads the display-role text of a cell, so checks see what a view would draw.
QString Shown(const QAbstractItemModel& m, int row, int column) { return m.index(row, column).data().toString(); }

}  // namespace

TEST(KeyListModel, ColumnsTitlesAndRowChangesPassTheModelTester) {
    KeyListModel model;
    // In fatal mode, the tester aborts the test at the first breach of the item model contract
    // during any later insert, update or reset.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model.columnCount(), 9);
    const char* titles[] = {"用户标识(Ctrl或Shift+左键组选 点栏头排序)", "密匙编号", "密匙类型", "密匙长度",
                            "加密算法", "有效性", "主观信任", "生成日期", "密钥说明"};
    const int widths[] = {300, 80, 80, 80, 80, 80, 80, 100, 200};
    for (int c = 0; c < 9; ++c) {
        EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), QString::fromUtf8(titles[c]));
        EXPECT_EQ(KeyListModel::ColumnWidth(c), widths[c]);
    }

    SyntheticKeys keys;
    KeyEntry* gb = keys.Add("\xd5\xc5\xc8\xfd", 2048, 100, 5, true);  // 张三 in GB18030
    gb->encoding = 2;
    KeyEntry* plain = keys.Add("Plain <p@example.org>", 1024, 200, 2, false);
    // Appends in two calls, so the tester also checks rows added after existing ones.
    model.AppendRows({gb});
    model.AppendRows({plain});
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(Shown(model, 0, 0), QString::fromUtf8("张三"));
    // The key id column shows "0x" plus the last 8 of the 16 key id digits. For the second entry,
    // that is "0x00000002".
    EXPECT_EQ(Shown(model, 1, 1), QString::fromStdString("0x" + plain->key_id.substr(8)));
    EXPECT_EQ(Shown(model, 0, 2), QString::fromUtf8("公钥/私钥对"));
    EXPECT_EQ(Shown(model, 1, 8), QStringLiteral("note 1"));
    EXPECT_EQ(model.RowOf(plain), 1);
    // The model writes each entry's row back into list_index, the same value RowOf returns.
    EXPECT_EQ(plain->list_index, 1);

    // A new encoding redraws the row from the same raw bytes.
    gb->encoding = 1;
    // UpdateRows redraws the user id from the entry's raw bytes under the changed encoding, so the
    // shown text no longer matches the GB18030 name.
    model.UpdateRows({gb});
    EXPECT_EQ(Shown(model, 0, 0), QString::fromUtf8("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"));

    model.ClearRows();
    EXPECT_EQ(model.rowCount(), 0);
    // After ClearRows, an entry that was listed is no longer found, and RowOf reports -1.
    EXPECT_EQ(model.RowOf(gb), -1);
}

TEST(KeyListModel, BoxesFollowTheirKeysThroughSortingAndReloads) {
    SyntheticKeys keys;
    KeyListModel model;
    KeyListSortModel proxy;
    proxy.setSourceModel(&model);
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Twenty keys: length rises with i, creation time falls with i, ownertrust cycles 0 to 5, and
    // odd positions have secrets. Ascending and descending sorts therefore reorder rows
    // differently per column.
    for (int i = 0; i < 20; ++i) keys.Add("user " + std::to_string(i), 1024 + i, 1000 - i, i % 6, i % 2);
    model.AppendRows(keys.All());

    std::vector<std::pair<KeyEntry*, bool>> told;
    model.on_check_changed = [&](KeyEntry* e, bool on) { told.push_back({e, on}); };
    KeyEntry* picked = keys.All()[3];
    // The tick goes through the proxy and is mapped to source row 3. Since All() keeps insertion
    // order, that row holds keys.All()[3].
    ASSERT_TRUE(proxy.setData(proxy.mapFromSource(model.index(3, 0)), Qt::Checked, Qt::CheckStateRole));
    // on_check_changed fires exactly once, with the entry and the new state.
    EXPECT_EQ(told, (std::vector<std::pair<KeyEntry*, bool>>{{picked, true}}));

    for (int column = 0; column < 9; ++column) {
        // Even columns sort ascending and odd ones descending, so both directions move rows under
        // the ticked box.
        proxy.sort(column, column % 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
        for (int r = 0; r < proxy.rowCount(); ++r) {
            const QModelIndex i = proxy.index(r, 0);
            // The proxy row is mapped back to the source row to find its entry. The box must
            // follow that entry, not the proxy position.
            const bool is_picked = model.EntryAt(proxy.mapToSource(i).row()) == picked;
            EXPECT_EQ(i.data(Qt::CheckStateRole).toInt(), is_picked ? Qt::Checked : Qt::Unchecked);
        }
    }
    // A reload brings new rows for the same keys: the box stays ticked.
    model.ClearRows();
    model.AppendRows(keys.All());
    EXPECT_EQ(model.CheckedEntries(), std::vector<KeyEntry*>{picked});
    // SetChecked takes a batch. Ticking all twenty and then unticking one shows it works in both
    // directions.
    model.SetChecked(keys.All(), true);
    EXPECT_EQ(model.CheckedEntries().size(), 20u);
    model.SetChecked({picked}, false);
    EXPECT_FALSE(model.IsChecked(picked));
    EXPECT_EQ(model.index(0, 1).data(Qt::CheckStateRole), QVariant());  // only the first column has a box
}

// Ten thousand keys, so sorting runs over many equal and near-equal values.
TEST(KeyListModel, TenThousandKeysSortByEachColumnOnRawValues) {
    SyntheticKeys keys;
    const char* names[] = {"张三", "李四", "阿明", "Zoe", "adam", "王五", "Bob 10", "Bob 9"};
    const int lengths[] = {512, 1024, 2048, 4096, 768};
    for (int i = 0; i < 10000; ++i)
        keys.Add(names[i % 8] + std::string(" ") + std::to_string(i % 97), lengths[i % 5], 1000000L + (i * 7919L) % 100000,
                 i % 7, i % 3 == 0);
    KeyListModel model;
    model.AppendRows(keys.All());
    // Gives the test access to the proxy's own comparison, so the order check uses the same rule
    // the sort used.
    ExposedSort proxy;
    proxy.setSourceModel(&model);
    for (int column = 0; column < 9; ++column) {
        SCOPED_TRACE(column);
        proxy.sort(column, Qt::AscendingOrder);
        ASSERT_EQ(proxy.rowCount(), 10000);
        for (int r = 1; r < proxy.rowCount(); ++r) {
            // No row is less than the one above it.
            const QModelIndex above = proxy.mapToSource(proxy.index(r - 1, column));
            const QModelIndex here = proxy.mapToSource(proxy.index(r, column));
            // For each adjacent pair, the lower row must not compare less than the one above it.
            // This holds even when values are equal.
            ASSERT_FALSE(proxy.lessThan(here, above)) << r;
        }
    }
    // Numbers as numbers: 512 before 1024, not after it as text would have it.
    proxy.sort(KeyListModel::COL_LENGTH, Qt::AscendingOrder);
    EXPECT_EQ(Shown(proxy, 0, KeyListModel::COL_LENGTH), QStringLiteral("512"));
    // 512 and 4096 are the smallest and largest of the five lengths, so they must end up first and
    // last.
    EXPECT_EQ(Shown(proxy, 9999, KeyListModel::COL_LENGTH), QStringLiteral("4096"));
    // Chinese names in their collation (pinyin: a, li, wang, zhang).
    proxy.sort(KeyListModel::COL_USER_ID, Qt::AscendingOrder);
    QStringList order;
    for (int r = 0; r < proxy.rowCount(); ++r) {
        // Takes the text before the first space, dropping the numeric suffix, and records each
        // Chinese name the first time it appears.
        const QString first = Shown(proxy, r, 0).section(QLatin1Char(' '), 0, 0);
        if (QStringList{"阿明", "李四", "王五", "张三"}.contains(first) && !order.contains(first)) order << first;
    }
    EXPECT_EQ(order, (QStringList{"阿明", "李四", "王五", "张三"}));
}

TEST(GroupTreeModel, RootAndGroupsTakeDropsOnlyOnPositiveGroups) {
    GroupEntry mine, work;
    mine.group_id = 1;
    mine.name = "我的联系人";
    work.group_id = 7;
    work.name = "Work";
    GroupTreeModel tree;
    QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Fill puts the groups under one root item, which stands for all groups.
    tree.Fill({&mine, &work});
    const QModelIndex root = tree.RootIndex();
    EXPECT_EQ(root.data().toString(), QString::fromUtf8("用户组"));
    ASSERT_EQ(tree.rowCount(root), 2);
    EXPECT_EQ(GroupTreeModel::GroupIdAt(root), k_all_groups);
    EXPECT_EQ(GroupTreeModel::GroupIdAt(tree.IndexOfGroup(7)), 7);
    EXPECT_EQ(tree.IndexOfGroup(7).data().toString(), QStringLiteral("Work"));
    // An id that was never filled gives an invalid index, not a fallback item.
    EXPECT_FALSE(tree.IndexOfGroup(3).isValid());

    SyntheticKeys keys;
    KeyListModel list;
    list.AppendRows({keys.Add("a", 1024, 1, 0, false), keys.Add("b", 1024, 1, 0, false)});
    // Two of the indexes lie on row 0, yet the drop below resolves to just the two entries. Row 0
    // is counted once.
    std::unique_ptr<QMimeData> mime(list.mimeData({list.index(0, 0), list.index(0, 3), list.index(1, 0)}));
    ASSERT_NE(mime, nullptr);

    std::vector<std::pair<QStringList, int>> drops;
    tree.on_keys_dropped = [&](const QStringList& f, int g) { drops.push_back({f, g}); };
    // Dropping onto the root (row -1 under root) is refused, and so is dropping between groups
    // (row 0 under root). Neither calls on_keys_dropped.
    EXPECT_FALSE(tree.dropMimeData(mime.get(), Qt::CopyAction, -1, -1, root));           // the root
    EXPECT_FALSE(tree.dropMimeData(mime.get(), Qt::CopyAction, 0, 0, root));             // between groups
    QMimeData other;
    other.setText(QStringLiteral("x"));
    // A drop onto a real group is refused when the mime data is only plain text and not the list's
    // key data.
    EXPECT_FALSE(tree.dropMimeData(&other, Qt::CopyAction, -1, -1, tree.IndexOfGroup(7)));
    EXPECT_TRUE(tree.dropMimeData(mime.get(), Qt::CopyAction, -1, -1, tree.IndexOfGroup(7)));
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].second, 7);
    // The callback gets the dragged fingerprints and the target group id. EntriesOf turns the
    // fingerprints back into the same entries, in row order.
    EXPECT_EQ(list.EntriesOf(drops[0].first), keys.All());
}

TEST(GroupTreeModel, GroupsComeRenameAndGoUnderTheModelTester) {
    GroupEntry mine, work, friends;
    mine.group_id = 1;
    mine.name = "我的联系人";
    work.group_id = 7;
    work.name = "Work";
    friends.group_id = 9;
    friends.name = "O'Brien \"朋友\"";
    GroupTreeModel tree;
    QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::Fatal);
    tree.Fill({&mine, &work});
    // InsertGroup appends after the filled groups, so the new group becomes the third child of the
    // root.
    tree.InsertGroup(friends);
    const QModelIndex root = tree.RootIndex();
    ASSERT_EQ(tree.rowCount(root), 3);
    EXPECT_EQ(tree.index(2, 0, root), tree.IndexOfGroup(9));  // the last child
    // Quotes and apostrophes in a group name come back unchanged.
    EXPECT_EQ(tree.IndexOfGroup(9).data().toString(), QString::fromUtf8("O'Brien \"朋友\""));
    EXPECT_TRUE(tree.IsGroupItem(tree.IndexOfGroup(9)));
    EXPECT_FALSE(tree.IsGroupItem(root));
    // Neither the root nor an invalid index counts as a group item. Only children of the root do.
    EXPECT_FALSE(tree.IsGroupItem({}));
    EXPECT_TRUE(tree.flags(tree.IndexOfGroup(9)) & Qt::ItemIsDropEnabled);

    tree.RenameGroup(7, "工作");
    EXPECT_EQ(tree.IndexOfGroup(7).data().toString(), QString::fromUtf8("工作"));
    // Removing group 7 shifts group 9 up to row 1. Removing the unknown group 3 leaves the row
    // count at 2.
    tree.RemoveGroup(7);
    tree.RemoveGroup(3);  // unknown: nothing
    ASSERT_EQ(tree.rowCount(root), 2);
    EXPECT_FALSE(tree.IndexOfGroup(7).isValid());
    EXPECT_EQ(GroupTreeModel::GroupIdAt(tree.index(1, 0, root)), 9);
}
