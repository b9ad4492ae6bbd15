// The SQLite access layer over SQLCipher.
#include <gtest/gtest.h>

#include "cppsqlite3.h"
#include "test_support.h"

namespace {

// The key is 32 bytes and is passed with its length, 32; the same key and length must be used
// again to reopen the file.
constexpr char k_key[] = "0123456789abcdef0123456789abcdef";

// Each test gets a fresh database file opened with k_key, holding a table T with an integer, a
// text and a blob column.
class SqliteLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_.Open(dir_.file("t.dat"), k_key, 32);
        db_.ExecDML("create table T(a integer, b text, c blob);");
    }
    testsupport::TempDir dir_;
    CppSQLite3Database db_;
};

// Runs f and returns the exception it throws.
template <class F>
CppSQLite3Exception thrown_by(F&& f) {
    // Returns a copy of the caught exception. If f does not throw, the test fails and a dummy
    // exception with code 0 and empty text is returned so callers can still compare against it.
    try {
        f();
    } catch (const CppSQLite3Exception& e) {
        return e;
    }
    ADD_FAILURE() << "nothing thrown";
    return CppSQLite3Exception(0, "");
}

}  // namespace

// Messages take the form NAME[code]: detail. A null or empty detail leaves nothing after the
// colon, and a code the layer does not name, here 26, shows as UNKNOWN_ERROR with its number.
TEST(SqliteExceptionTest, MessageNamesTheCode) {
    const struct {
        int code;
        const char* detail;
        const char* message;
    } cases[] = {
        {1, "near x", "SQLITE_ERROR[1]: near x"},
        {25, nullptr, "SQLITE_RANGE[25]: "},
        {101, "", "SQLITE_DONE[101]: "},
        {1000, "Database not open", "CPPSQLITE_ERROR[1000]: Database not open"},
        {26, "file is not a database", "UNKNOWN_ERROR[26]: file is not a database"},
    };
    for (const auto& c : cases) {
        const CppSQLite3Exception e(c.code, c.detail);
        EXPECT_STREQ(e.ErrorMessage(), c.message);
        const CppSQLite3Exception copy = e;  // a copy owns its own text
        EXPECT_EQ(copy.ErrorCode(), c.code);
        EXPECT_STREQ(copy.ErrorMessage(), c.message);
    }
}

// A database that was never opened throws CPPSQLITE_ERROR (1000) on every call, before SQLite sees
// the statement.
TEST(SqliteLayerClosedTest, EveryOperationNeedsAnOpenDatabase) {
    CppSQLite3Database db;
    const auto e = thrown_by([&] { db.ExecDML("select 1;"); });
    EXPECT_STREQ(e.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Database not open");
    EXPECT_EQ(thrown_by([&] { db.ExecScalar("select 1;"); }).ErrorCode(), CPPSQLITE_ERROR);
    EXPECT_EQ(thrown_by([&] { db.TableExists("T"); }).ErrorCode(), CPPSQLITE_ERROR);
    EXPECT_EQ(thrown_by([&] { db.Rekey(k_key, 32); }).ErrorCode(), CPPSQLITE_ERROR);
}

TEST_F(SqliteLayerTest, ScalarQueries) {
    EXPECT_EQ(db_.ExecScalar("select count(*) from T;"), 0);
    EXPECT_TRUE(db_.TableExists("T"));
    EXPECT_FALSE(db_.TableExists("U"));
    // A scalar query must produce a row: over the empty table, count(*) gives 0 but selecting a
    // column gives no row and throws.
    const auto e = thrown_by([&] { db_.ExecScalar("select a from T;"); });
    EXPECT_STREQ(e.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Invalid scalar query");
}

TEST_F(SqliteLayerTest, CursorFieldsAndIndexChecks) {
    // The values are bound, not spliced into the text. The quote in x'y would break the statement
    // if it were pasted in, and each insert reports 1 changed row.
    EXPECT_EQ(db_.ExecDML({"insert into T values(?, ?, NULL);", {7, std::string("x'y")}}), 1);
    EXPECT_EQ(db_.ExecDML({"insert into T values(NULL, ?, NULL);", {std::string("二")}}), 1);
    auto row = db_.ExecQuery("select * from T order by rowid;");
    ASSERT_FALSE(row.AtEnd());
    EXPECT_EQ(row.NumFields(), 3);
    // The second argument is returned when the field is NULL.
    EXPECT_EQ(row.GetIntField(0, -5), 7);
    EXPECT_EQ(row.FieldValue(1), "x'y");
    EXPECT_EQ(row.FieldDataType(2), SQLITE_NULL);
    // With 3 fields, the valid indexes are 0 to 2, so -1 and 3 are both refused by the layer
    // itself.
    for (int bad : {-1, 3}) {
        const auto e = thrown_by([&] { row.FieldValue(bad); });
        EXPECT_STREQ(e.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    }
    row.NextRow();
    EXPECT_EQ(row.GetIntField(0, -5), -5);  // NULL gives the null value, not 0
    EXPECT_EQ(row.FieldValue(1), "二");
    row.NextRow();
    EXPECT_TRUE(row.AtEnd());
    // After Finalize the cursor has no statement, and even AtEnd throws.
    row.Finalize();
    EXPECT_STREQ(thrown_by([&] { row.AtEnd(); }).ErrorMessage(),
                 "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

TEST_F(SqliteLayerTest, CommandsBindAndCountChanges) {
    auto insert = db_.CompileStatement("insert into T(a, c) values(?, ?);");
    // The blob holds NUL bytes, so it is bound with an explicit length of 3 rather than as a C
    // string. Parameter numbers start at 1.
    const std::string blob("\0\1\2", 3);
    insert.Bind(1, 1);
    insert.Bind(2, blob.data(), 3);
    EXPECT_EQ(insert.ExecDML(), 1);
    EXPECT_EQ(db_.ExecQuery("select c from T;").GetBlobField(0), blob);
    auto update = db_.CompileStatement("update T set a = 2 where a = ?;");
    update.Bind(1, 99);
    EXPECT_EQ(update.ExecDML(), 0);  // no row matched: no error
    // Moving a command leaves the source without a statement; only the moved-to object can still
    // run it.
    CppSQLite3Command moved = std::move(update);
    EXPECT_STREQ(thrown_by([&] { update.ExecDML(); }).ErrorMessage(),
                 "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    moved.Bind(1, 1);
    EXPECT_EQ(moved.ExecDML(), 1);
    // Index 9 is past the statement's 2 parameters. The code comes from SQLite as SQLITE_RANGE,
    // not from the layer.
    EXPECT_EQ(thrown_by([&] { insert.Bind(9, 1); }).ErrorCode(), SQLITE_RANGE);
}

TEST_F(SqliteLayerTest, FailingStatementsThrowTheirCode) {
    const auto e = thrown_by([&] { db_.ExecDML("insert into Nowhere values(1);"); });
    EXPECT_EQ(e.ErrorCode(), SQLITE_ERROR);
    EXPECT_STREQ(e.ErrorMessage(), "SQLITE_ERROR[1]: no such table: Nowhere");
}

// A wrong key goes unnoticed by Open and fails as SQLITE_NOTADB at the first read. After Rekey
// only the new key reads the file, and the old key fails the same way.
TEST_F(SqliteLayerTest, WrongKeyShowsAtTheFirstReadAndRekeyMovesTheKey) {
    db_.Close();
    const std::string path = dir_.file("t.dat");
    CppSQLite3Database other;
    other.Open(path, "another key", 11);  // opening reads nothing
    EXPECT_EQ(thrown_by([&] { other.TableExists("T"); }).ErrorCode(), SQLITE_NOTADB);
    other.Close();

    db_.Open(path, k_key, 32);
    EXPECT_EQ(db_.Rekey("another key", 11), SQLITE_OK);
    db_.Close();
    other.Open(path, "another key", 11);
    EXPECT_TRUE(other.TableExists("T"));
    other.Close();
    db_.Open(path, k_key, 32);
    EXPECT_EQ(thrown_by([&] { db_.TableExists("T"); }).ErrorCode(), SQLITE_NOTADB);
}

// RunBatch gives 0 when every statement ran and 1 when one failed. The count staying at 2 shows
// that the failing batch's first insert was rolled back.
TEST_F(SqliteLayerTest, BatchCommitsAllOrNothing) {
    EXPECT_EQ(RunBatch(db_, {"insert into T(a) values(1);", {"insert into T(a) values(?);", {2}}}), 0);
    EXPECT_EQ(db_.ExecScalar("select count(*) from T;"), 2);
    EXPECT_EQ(RunBatch(db_, {"insert into T(a) values(3);", "insert into Nowhere values(4);"}), 1);
    EXPECT_EQ(db_.ExecScalar("select count(*) from T;"), 2);
}
