// The key store: schema, initial rows, every operation, the batch, and
// values that look like SQL.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "key_store_db.h"
#include "storage_fixture.h"
#include "test_support.h"

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// Every store in these tests is opened with this key. ReopensOnlyWithItsKey shows that another key
// of the same length is refused.
constexpr char k_key[] = "00112233445566778899aabbccddeeff";

// Each test gets a store file in its own temporary folder. The store is opened before the body
// runs and starts from the rows checked in FreshDatabaseHasExactlyTheInitialRows.
class KeyStoreDbTest : public ::testing::Test {
protected:
    void SetUp() override { storagetest::open_fresh(store_, path(), k_key); }
    std::string path() const { return dir_.file("Tessfold.dat"); }
    int count(const char* sql) { return store_.Database().ExecScalar(sql); }
    // Builds a minimal public-key record whose user id is made from the id, so distinct ids give
    // distinct rows. The group is left at its default value.
    KeyRecord key(const std::string& id, int position = 0) {
        KeyRecord r;
        r.user_id = "User " + id;
        r.key_id = id;
        r.position = position;
        r.key_type = "pub";
        return r;
    }
    // Collects the rows in the order LoadKeys delivers them. The tests index the result, so
    // loaded[0] is the first key added.
    std::vector<KeyRecord> keys() {
        std::vector<KeyRecord> out;
        store_.LoadKeys([&](const KeyRecord& r) { out.push_back(r); });
        return out;
    }

    // dir_ is declared before store_, so it is built first and destroyed last. The store therefore
    // closes before its folder is removed.
    testsupport::TempDir dir_;
    CKeyStoreDb store_;
};

}  // namespace

// Only two rows exist at the start. One is an admin row whose second field, "Qelvo", is what
// CheckPassword accepts. The other is one default group with id 1 at position 1.
TEST_F(KeyStoreDbTest, FreshDatabaseHasExactlyTheInitialRows) {
    auto admin = store_.Database().ExecQuery("select * from AdminTable;");
    EXPECT_EQ(admin.FieldValue(0), "Admin");
    EXPECT_EQ(admin.FieldValue(1), "Qelvo");
    admin.NextRow();
    EXPECT_TRUE(admin.AtEnd());
    std::vector<GroupRecord> groups;
    EXPECT_TRUE(store_.LoadGroups([&](const GroupRecord& g) { groups.push_back(g); }));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].id, 1);
    EXPECT_EQ(groups[0].name, "我的联系人");
    EXPECT_EQ(groups[0].position, 1);
    for (const char* table : {"KeyTable", "KeySpecTable", "KeyOpTable", "FileListTable"})
        EXPECT_EQ(count((std::string("select count(*) from ") + table + ";").c_str()), 0) << table;
    EXPECT_TRUE(store_.CheckPassword("Qelvo"));
    EXPECT_TRUE(store_.CreateSchema());  // a second time adds nothing
    EXPECT_EQ(count("select count(*) from AdminTable;"), 1);
    EXPECT_EQ(count("select count(*) from GroupTable;"), 1);
}

// The umask alone would allow reads by group and others. The mode 0600 expected on both files must
// therefore come from the store itself.
TEST(KeyStoreDbFileTest, DatabaseAndItsJournalAreCreatedPrivate) {
    testsupport::TempDir dir;
    const mode_t former = umask(022);  // the usual umask, which would give 0644
    CKeyStoreDb store;
    storagetest::open_fresh(store, dir.file("Tessfold.dat"), k_key);
    // A write transaction left open keeps its journal on disk.
    store.Database().ExecDML("begin;");
    store.Database().ExecDML("insert into GroupTable(sGroupName, nGroupIndex) values ('x', 2);");
    // The umask is restored before the assertions, because a failing ASSERT returns early and
    // would leave the changed umask to later tests.
    umask(former);
    for (const char* name : {"Tessfold.dat", "Tessfold.dat-journal"}) {
        struct stat st;
        ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    // Rolling back discards the pending insert and lets SQLite drop the journal before the folder
    // is removed.
    store.Database().ExecDML("rollback;");
}

// A link to nothing at the database's place is not followed: SQLite would
// create its target readable by all.
TEST(KeyStoreDbFileTest, DanglingLinkIsNotOpenedThrough) {
    testsupport::TempDir dir;
    const std::string target = dir.file("elsewhere.dat");
    ASSERT_EQ(symlink(target.c_str(), dir.file("Tessfold.dat").c_str()), 0);
    CKeyStoreDb store;
    // Opening through the dangling link must fail, and it must leave the link's target uncreated.
    store.OpenStore(dir.file("Tessfold.dat"), k_key);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_FALSE(file_exists(target));

    // A link to an existing database still opens it.
    storagetest::open_fresh(store, target, k_key);
    // Once open_fresh has created the target at its own path, opening through the link succeeds.
    // Only a link to nothing is refused.
    store.CloseStore();
    store.OpenStore(dir.file("Tessfold.dat"), k_key);
    EXPECT_TRUE(store.IsOpen());
}

// SQLite makes and removes its journal on every write and follows a link
// there, to a file of someone else's or to nothing: never opened so.
TEST(KeyStoreDbFileTest, LinkAtTheJournalIsRefused) {
    testsupport::TempDir dir;
    CKeyStoreDb store;
    storagetest::open_fresh(store, dir.file("Tessfold.dat"), k_key);
    store.CloseStore();
    const std::string journal = dir.file("Tessfold.dat-journal");
    const std::string target = dir.file("elsewhere");
    // Both rounds must refuse to open. When the link points at an existing file, that file's
    // contents must stay as they were.
    for (const bool target_exists : {false, true}) {
        SCOPED_TRACE(target_exists ? "link to a file" : "link to nothing");
        if (target_exists) write_file(target, "someone else's");
        ASSERT_EQ(symlink(target.c_str(), journal.c_str()), 0);
        store.OpenStore(dir.file("Tessfold.dat"), k_key);
        EXPECT_FALSE(store.IsOpen());
        store.CloseStore();
        EXPECT_EQ(file_exists(target), target_exists);
        if (target_exists) {
            EXPECT_EQ(read_file(target), "someone else's");
        }
        // The link is removed after each round. This lets the next symlink call succeed and lets
        // the final open find no journal.
        std::remove(journal.c_str());
    }
    store.OpenStore(dir.file("Tessfold.dat"), k_key);
    EXPECT_TRUE(store.IsOpen());
}

TEST_F(KeyStoreDbTest, ReopensOnlyWithItsKey) {
    store_.CloseStore();
    EXPECT_FALSE(store_.IsOpen());
    // Not a database with that key: the code the start-up's mend acts on.
    EXPECT_EQ(store_.OpenStore(path(), "ffeeddccbbaa99887766554433221100"), SQLITE_NOTADB);
    EXPECT_FALSE(store_.IsOpen());
    int id = 0, position = 0;
    EXPECT_EQ(store_.AddGroup("x", id, position), 0);  // closed: the bracketed result
    // While the store is closed, RenameGroupById reports -1, whereas AddGroup reports 0.
    EXPECT_EQ(store_.RenameGroupById(1, "x"), -1);
    EXPECT_EQ(store_.OpenStore(path(), k_key), SQLITE_OK);
    EXPECT_TRUE(store_.IsOpen());
    EXPECT_TRUE(store_.CheckPassword("Qelvo"));
}

// Only a file SQLite reads as "not a database" may be taken for one under
// another key; a file this user cannot read is another failure.
TEST_F(KeyStoreDbTest, FailuresOtherThanAWrongKeyAreToldApart) {
    // Only root can switch to the other user id that the child process takes below.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    store_.CloseStore();
    // The folder is opened to everyone so the other user can reach the file. The file itself stays
    // 0600, so that user cannot read it.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(path().c_str(), 0600), 0);
    // The user switch happens in a forked child so the test process keeps root. The child exits
    // with 0 only if OpenStore returned a positive code other than SQLITE_NOTADB and left the
    // store closed.
    const pid_t child = fork();
    if (child == 0) {
        CKeyStoreDb other;
        const bool held = setgid(65534) == 0 && setuid(65534) == 0;
        const int code = held ? other.OpenStore(path(), k_key) : -1;
        _exit(code > 0 && code != SQLITE_NOTADB && !other.IsOpen() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // This user can read a file of 4096 'x' bytes, and it yields SQLITE_NOTADB, the one code that
    // counts as a wrong key.
    write_file(path(), std::string(4096, 'x'));
    EXPECT_EQ(store_.OpenStore(path(), k_key), SQLITE_NOTADB);
}

TEST_F(KeyStoreDbTest, RekeyedDatabaseOpensWithTheNewKeyOnly) {
    const std::string new_key = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    // Rekey changes the key of the open database in place. Afterwards the old key fails, the new
    // one opens it, and the admin row is still there.
    ASSERT_EQ(store_.Database().Rekey(new_key.data(), 32), SQLITE_OK);
    store_.CloseStore();
    store_.OpenStore(path(), k_key);
    EXPECT_FALSE(store_.IsOpen());
    store_.OpenStore(path(), new_key);
    ASSERT_TRUE(store_.IsOpen());
    EXPECT_TRUE(store_.CheckPassword("Qelvo"));
}

TEST_F(KeyStoreDbTest, Groups) {
    int id = 0, position = 0;
    // AddGroup returns 1 when it inserts a group and 2 when the name already exists. In both cases
    // it sets id and position to those of the stored row, replacing the caller's 7 in the second
    // call.
    EXPECT_EQ(store_.AddGroup("Friends", id, position), 1);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(position, 2);  // after the default group
    int again_id = 0, again_position = 7;
    EXPECT_EQ(store_.AddGroup("Friends", again_id, again_position), 2);
    EXPECT_EQ(again_id, 2);
    EXPECT_EQ(again_position, 2);
    EXPECT_EQ(count("select count(*) from GroupTable;"), 2);
    // The first argument is the new name and the second the old one. Once Friends has been
    // renamed, a second rename of Friends finds no row and gives -1.
    EXPECT_EQ(store_.RenameGroup("Work", "Friends"), 1);
    EXPECT_EQ(store_.RenameGroup("Other", "Friends"), -1);
    EXPECT_TRUE(store_.FindGroupByName("Work", id, position));
    EXPECT_FALSE(store_.FindGroupByName("Friends", id, position));
    // A failed lookup sets id to -1.
    EXPECT_EQ(id, -1);
    store_.DeleteGroup(2);
    EXPECT_EQ(store_.MaxGroupPosition(), 1);
}

TEST_F(KeyStoreDbTest, KeysTheirPositionsDescriptionsAndOptions) {
    KeyRecord a = key("AAAA0001"), b = key("BBBB0002");
    EXPECT_TRUE(store_.AddKey(a, 1, false));
    EXPECT_TRUE(store_.AddKey(b, 0, false));  // group 0 counts positions of group 1
    EXPECT_EQ(store_.MaxKeyPosition(0), 1);  // group 1 holds only the first key
    KeyRecord a_again = key("AAAA0001");
    EXPECT_TRUE(store_.AddKey(a_again, 5, false));  // present: its row is reported, nothing added
    EXPECT_EQ(a_again.group_id, 1);
    EXPECT_EQ(a_again.position, 1);
    EXPECT_EQ(count("select count(*) from KeyTable;"), 2);

    // With true, SaveKeyDescription inserts when no row exists. When a row exists it leaves that
    // row alone and reads its description back into the record. With false it overwrites the row,
    // which is why "second" is what loads later.
    a.description = "first";
    EXPECT_TRUE(store_.SaveKeyDescription(a, true));  // no row: inserted whatever read-only says
    a.description = "changed";
    EXPECT_TRUE(store_.SaveKeyDescription(a, true));
    EXPECT_EQ(a.description, "first");  // read back
    a.description = "second";
    EXPECT_TRUE(store_.SaveKeyDescription(a, false));

    // Slots 0 and 3 accept a value and slot 4 is refused. GetKeyOption fails for a slot never set
    // and for a negative index.
    a.option_value = 3;
    EXPECT_TRUE(store_.SetKeyOption(a, 0));
    a.option_value = 9;
    EXPECT_TRUE(store_.SetKeyOption(a, 3));
    EXPECT_FALSE(store_.SetKeyOption(a, 4));
    KeyRecord read = key("AAAA0001");
    EXPECT_TRUE(store_.GetKeyOption(read, 0));
    EXPECT_EQ(read.option_value, 3);
    EXPECT_TRUE(store_.GetKeyOption(read, 3));
    EXPECT_EQ(read.option_value, 9);
    EXPECT_FALSE(store_.GetKeyOption(read, 1));  // NULL slot
    EXPECT_FALSE(store_.GetKeyOption(read, -1));

    const auto loaded = keys();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].description, "second");
    // AddKey gives each new key the next position in its group. After the first key at position 1,
    // the second key, counted in group 1, receives 2.
    EXPECT_EQ(loaded[1].position, 2);

    // Group 7 was never created, and the move still takes effect.
    store_.MoveKey("BBBB0002", 7);
    EXPECT_EQ(keys()[1].group_id, 7);
    store_.DeleteKey("AAAA0001");
    EXPECT_EQ(keys().size(), 1u);
    // DeleteKey also removes the key's description row.
    EXPECT_FALSE(store_.LoadKeyDescription(read));
    EXPECT_TRUE(store_.GetKeyOption(read, 0));  // options stay for a key added again
}

// With true, AddKey only queues the record. FlushBatch then writes the whole queue and returns 0
// when every insert succeeds.
TEST_F(KeyStoreDbTest, BatchWritesNothingUntilFlushedAndRollsBackWhole) {
    for (int i = 0; i < 100; ++i) {
        KeyRecord r = key("K" + std::to_string(i), i + 1);
        ASSERT_TRUE(store_.AddKey(r, 1, true));
    }
    EXPECT_EQ(count("select count(*) from KeyTable;"), 0);
    EXPECT_EQ(store_.FlushBatch(), 0);
    EXPECT_EQ(count("select count(*) from KeyTable;"), 100);

    // The 50th insert of the next batch fails.
    store_.Database().ExecDML(
        "create trigger refuse before insert on KeyTable when new.sKeyID = 'L49' "
        "begin select raise(abort, 'refused'); end;");
    for (int i = 0; i < 100; ++i) {
        KeyRecord r = key("L" + std::to_string(i), i + 1);
        ASSERT_TRUE(store_.AddKey(r, 1, true));
    }
    EXPECT_EQ(store_.FlushBatch(), 1);
    EXPECT_EQ(count("select count(*) from KeyTable;"), 100);
    EXPECT_EQ(store_.FlushBatch(), 0);  // the list was emptied

    KeyRecord r = key("M1");
    store_.AddKey(r, 1, true);
    // DiscardBatch empties the queue without writing, so M1 never reaches the table.
    store_.DiscardBatch();
    EXPECT_EQ(store_.FlushBatch(), 0);
    EXPECT_EQ(count("select count(*) from KeyTable;"), 100);
}

// Each value must come back byte for byte as a group name, key id, user id, description and
// password. That holds only if the values reach SQL as data and not as statement text. The last
// value keeps its embedded NUL because its length is given.
TEST_F(KeyStoreDbTest, HostileValuesAreStoredAndComparedAsThemselves) {
    const std::string hostile[] = {
        "O'Brien", "x'); drop table KeyTable; --", "'; drop table GroupTable; --", "%s%d%n",
        "中文 \"引号\" ;", "a\\b", "?", std::string("nul\0byte", 8),
    };
    for (const auto& value : hostile) {
        SCOPED_TRACE(value);
        int id = 0, position = 0;
        ASSERT_EQ(store_.AddGroup(value, id, position), 1);
        int found_id = 0, found_position = 0;
        EXPECT_TRUE(store_.FindGroupByName(value, found_id, found_position));
        EXPECT_EQ(found_id, id);

        KeyRecord r = key(value);
        r.user_id = value;
        r.description = value;
        ASSERT_TRUE(store_.AddKey(r, id, false));
        ASSERT_TRUE(store_.SaveKeyDescription(r, false));
        KeyRecord back = key(value);
        ASSERT_TRUE(store_.LoadKeyDescription(back));
        EXPECT_EQ(back.description, value);

        // SetPassword returns 1 on success. After that, CheckPassword accepts the new value and
        // rejects any other.
        EXPECT_EQ(store_.SetPassword(value), 1);
        EXPECT_TRUE(store_.CheckPassword(value));
        EXPECT_FALSE(store_.CheckPassword("x"));
    }
    // The tables the quoted statements name still exist. Every key row loads back with its value,
    // in insertion order.
    EXPECT_TRUE(store_.Database().TableExists("KeyTable"));
    EXPECT_TRUE(store_.Database().TableExists("GroupTable"));
    const auto loaded = keys();
    ASSERT_EQ(loaded.size(), std::size(hostile));
    for (size_t i = 0; i < loaded.size(); ++i) EXPECT_EQ(loaded[i].user_id, hostile[i]);
}

// In the third case, 63 ASCII bytes are followed by 22 three-byte characters, 129 bytes in all.
// The cut keeps 63 plus 21 times 3, which is 126 bytes, since one more character would end at 129.
// The key type of 42 bytes keeps 6 characters, which is 18 bytes.
TEST_F(KeyStoreDbTest, TextsAreCutAtTheirLimitsOnCharacterBoundaries) {
    const struct {
        std::string input;
        size_t limit;
    } cases[] = {
        {std::string(127, 'a'), 127},
        {std::string(130, 'b'), 127},
        {std::string(1, 'x') + std::string(62, 'y') + "中中中中中中中中中中中中中中中中中中中中中中", 127},
    };
    for (const auto& c : cases) {
        KeyRecord r = key(c.input);
        r.user_id = c.input;
        r.key_type = "类型类型类型类型类型类型类型";  // 42 bytes
        ASSERT_TRUE(store_.AddKey(r, 1, false));
        auto row = store_.Database().ExecQuery("select sUserTitle, sKeyType, sKeyID from KeyTable;");
        ASSERT_FALSE(row.AtEnd());
        const std::string stored = row.FieldValue(0);
        EXPECT_LE(stored.size(), c.limit);
        EXPECT_EQ(stored, c.input.substr(0, stored.size()));
        EXPECT_GT(stored.size(), c.limit - 3);  // only a cut character is lost
        EXPECT_EQ(row.FieldValue(1), "类型类型类型");  // 18 of 19 bytes
        // The key id is cut exactly as the user title is.
        EXPECT_EQ(row.FieldValue(2), stored);
        store_.DeleteKey(c.input);  // the same cut finds the row
        EXPECT_EQ(count("select count(*) from KeyTable;"), 0);
    }
}

// A name or description that does not fit is refused, never stored cut.
TEST_F(KeyStoreDbTest, GroupNamesAndDescriptionsOverTheirLimitsAreRefused) {
    int id = 0, position = 0;
    // A group name of 60 bytes is refused with 0 and one of 59 bytes is accepted. Renames follow
    // the same limit.
    EXPECT_EQ(store_.AddGroup(std::string(60, 'g'), id, position), 0);
    EXPECT_EQ(store_.AddGroup(std::string(59, 'g'), id, position), 1);
    EXPECT_EQ(store_.RenameGroupById(id, std::string(60, 'h')), -1);
    EXPECT_EQ(store_.RenameGroup(std::string(60, 'h'), std::string(59, 'g')), -1);
    std::vector<std::string> names;
    store_.LoadGroups([&](const GroupRecord& g) { names.push_back(g.name); });
    EXPECT_EQ(names, (std::vector<std::string>{"我的联系人", std::string(59, 'g')}));
    EXPECT_TRUE(store_.DeleteGroup(id));

    KeyRecord r = key("AAAA0001");
    r.description = std::string(128, 'd');
    // For descriptions, 128 bytes is refused and 127 is accepted. A refused save writes no row at
    // all.
    EXPECT_FALSE(store_.SaveKeyDescription(r, false));
    EXPECT_EQ(count("select count(*) from KeySpecTable;"), 0);
    r.description = std::string(127, 'd');
    EXPECT_TRUE(store_.SaveKeyDescription(r, false));
    store_.CloseStore();
    // A closed store makes DeleteGroup return false.
    EXPECT_FALSE(store_.DeleteGroup(1));
}

TEST_F(KeyStoreDbTest, StoredFiles) {
    // NUL and 0xff bytes in the content show that the stored blob is copied byte for byte.
    // StoreFile refuses an empty source file as well as a missing one.
    const std::string content("binary\0content\xff", 15);
    write_file(dir_.file("a"), content);
    write_file(dir_.file("empty"), "");
    EXPECT_TRUE(store_.StoreFile("cep.dat.emp", dir_.file("a")));
    EXPECT_FALSE(store_.StoreFile("empty", dir_.file("empty")));
    EXPECT_FALSE(store_.StoreFile("missing", dir_.file("nothing here")));
    EXPECT_EQ(store_.ExtractFile("cep.dat.emp", dir_.file("out")), EXTRACT_OK);
    EXPECT_EQ(read_file(dir_.file("out")), content);

    write_file(dir_.file("a"), "newer");
    EXPECT_TRUE(store_.StoreFile("cep.dat.emp", dir_.file("a")));  // replaces the row
    EXPECT_EQ(count("select count(*) from FileListTable;"), 1);
    EXPECT_EQ(store_.ExtractFile("cep.dat.emp", dir_.file("out")), EXTRACT_OK);
    EXPECT_EQ(read_file(dir_.file("out")), "newer");

    // A missing row and a write that fails are told apart: only the second
    // is a failure.
    EXPECT_EQ(store_.ExtractFile("never stored", dir_.file("none")), EXTRACT_NO_ROW);
    // A missing row creates no output file.
    EXPECT_FALSE(file_exists(dir_.file("none")));
    // A destination inside a missing folder gives EXTRACT_FAILED and not EXTRACT_NO_ROW.
    EXPECT_EQ(store_.ExtractFile("cep.dat.emp", dir_.file("no folder/out")), EXTRACT_FAILED);
}
