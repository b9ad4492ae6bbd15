// The key store over a real settings database.
#include <gtest/gtest.h>

#include "key_store.h"
#include "key_store_db.h"
#include "test_support.h"

using testsupport::TempDir;

namespace {

// Each test gets a fresh settings file in its own temporary folder, opened with the key "k" and
// given its schema.
class KeyStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.OpenStore(dir.file("Tessfold.dat"), "k");
        ASSERT_TRUE(db.IsOpen());
        ASSERT_TRUE(db.CreateSchema());
    }
    // Counts the key rows stored in the database, not the store's entries in memory, so a test can
    // tell a pending batch from a written one.
    int KeyRows() {
        int rows = 0;
        db.LoadKeys([&rows](const KeyRecord&) { ++rows; });
        return rows;
    }
    TempDir dir;
    CKeyStoreDb db;
};

}  // namespace

TEST_F(KeyStoreTest, FreshStoreHasTheDefaultGroupOnlyOnce) {
    CKeyStore store(db, 3);
    ASSERT_TRUE(store.Load());
    ASSERT_EQ(store.Groups().size(), 1u);
    const GroupEntry* group = store.GroupEntryById(k_default_group_id);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->name, "我的联系人");
    EXPECT_EQ(group->group_index, 1);
    // The default group can never be removed.
    EXPECT_FALSE(store.RemoveGroupEntry(store.GroupEntryById(k_default_group_id)));

    // A database without the default group still gets one in the store.
    db.DeleteGroup(k_default_group_id);
    // Load adds the default group in memory even when the database has none.
    ASSERT_TRUE(store.Load());
    ASSERT_NE(store.GroupEntryById(k_default_group_id), nullptr);
    int groups = 0;
    db.LoadGroups([&groups](const GroupRecord&) { ++groups; });
    EXPECT_EQ(groups, 0);  // the store does not write it back
}

TEST_F(KeyStoreTest, KeyIdsAndGroupNamesIgnoreCase) {
    CKeyStore store(db, 3);
    ASSERT_TRUE(store.Load());
    // A group id of 0 puts the key in the default group, and the new key takes the store's default
    // code, 3.
    KeyEntry* a = store.FindOrAddKey("Alice", "00112233AABBCCDD", 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->group_id, k_default_group_id);  // not positive: the default group
    EXPECT_EQ(a->encoding, 3);                   // the default key code
    a->stale = 1;
    // A different case finds the same entry: the entry loses its stale mark but keeps its first
    // user id.
    EXPECT_EQ(store.FindOrAddKey("Other text", "00112233aabbccdd", 5), a);
    EXPECT_EQ(a->stale, 0);
    EXPECT_EQ(a->user_id, "Alice");
    EXPECT_EQ(store.FindKey("00112233AaBbCcDd"), a);

    GroupEntry* friends = store.CreateGroupEntry("Friends");
    ASSERT_NE(friends, nullptr);
    EXPECT_GT(friends->group_id, k_default_group_id);
    EXPECT_EQ(store.FindGroupEntry("fRIENDS"), friends);
    // Creating a name that already exists returns the existing group, so there are still only two
    // groups.
    EXPECT_EQ(store.CreateGroupEntry("Friends"), friends);
    EXPECT_EQ(store.Groups().size(), 2u);
}

TEST_F(KeyStoreTest, NewKeysWaitForTheBatchWithTheirOwnPositions) {
    CKeyStore store(db, 2);
    ASSERT_TRUE(store.Load());
    GroupEntry* work = store.CreateGroupEntry("Work");
    ASSERT_NE(work, nullptr);
    KeyEntry* a = store.FindOrAddKey("A", "AAAAAAAAAAAAAAAA", work->group_id);
    KeyEntry* b = store.FindOrAddKey("B", "BBBBBBBBBBBBBBBB", work->group_id);
    KeyEntry* c = store.FindOrAddKey("C", "CCCCCCCCCCCCCCCC", 1);
    EXPECT_EQ(a->key_index, 1);
    EXPECT_EQ(b->key_index, 2);  // not the same position twice in one batch
    EXPECT_EQ(c->key_index, 1);
    // New keys are held until FlushBatch. Before it the database has no key rows, and after it all
    // three.
    EXPECT_EQ(KeyRows(), 0);
    ASSERT_EQ(db.FlushBatch(), 0);
    EXPECT_EQ(KeyRows(), 3);

    // A second store reads them back with groups and positions.
    CKeyStore again(db, 2);
    ASSERT_TRUE(again.Load());
    // A group of -1 collects keys from every group.
    const auto in_work = again.CollectKeys(work->group_id, -1);
    ASSERT_EQ(in_work.size(), 2u);
    EXPECT_EQ(in_work[1]->key_id, "BBBBBBBBBBBBBBBB");
    EXPECT_EQ(in_work[1]->key_index, 2);
    EXPECT_EQ(again.CountKeysInGroup(1), 1);
    EXPECT_EQ(again.CollectKeys(-1, -1).size(), 3u);
    EXPECT_EQ(again.CollectKeys(-1, 1).size(), 0u);
}

TEST_F(KeyStoreTest, RemovingKeysAndGroupsReachesTheDatabase) {
    CKeyStore store(db, 2);
    ASSERT_TRUE(store.Load());
    KeyEntry* a = store.FindOrAddKey("A", "AAAAAAAAAAAAAAAA", 1);
    store.FindOrAddKey("B", "BBBBBBBBBBBBBBBB", 1);
    ASSERT_EQ(db.FlushBatch(), 0);
    a->encoding = 1;
    ASSERT_TRUE(store.SaveEncoding(a));
    // Removing a key deletes its database row at once, without a flush.
    store.RemoveKeyEntry(a);
    EXPECT_EQ(store.FindKey("AAAAAAAAAAAAAAAA"), nullptr);
    EXPECT_EQ(KeyRows(), 1);

    // The encoding stays stored and comes back with the key.
    KeyEntry* back = store.FindOrAddKey("A", "AAAAAAAAAAAAAAAA", 1);
    EXPECT_EQ(back->encoding, 2);
    store.LoadEncoding(back);
    EXPECT_EQ(back->encoding, 1);

    GroupEntry* g = store.CreateGroupEntry("Gone");
    const int id = g->group_id;
    store.MoveKey(back, id);
    EXPECT_EQ(store.CountKeysInGroup(id), 1);
    // A group that still holds a key can be removed, and its name is gone from the database.
    EXPECT_TRUE(store.RemoveGroupEntry(g));
    EXPECT_EQ(store.GroupEntryById(id), nullptr);
    int id_read = 0, position = 0;
    EXPECT_FALSE(db.FindGroupByName("Gone", id_read, position));
}

TEST_F(KeyStoreTest, ClosedDatabaseGivesPlainResults) {
    db.CloseStore();
    // On a closed database Load fails and CreateGroupEntry returns nullptr, but the default group
    // and new key entries still exist in memory.
    CKeyStore store(db, 0);
    EXPECT_FALSE(store.Load());
    EXPECT_NE(store.GroupEntryById(k_default_group_id), nullptr);
    EXPECT_EQ(store.CreateGroupEntry("X"), nullptr);
    KeyEntry* a = store.FindOrAddKey("A", "AAAAAAAAAAAAAAAA", 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->encoding, 2);  // a default key code below 1 reads as GB
}
