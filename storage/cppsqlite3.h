// A thin object layer over SQLCipher's SQLite: the settings database is
// reached only through it. Every failure is thrown as one exception type.
#pragma once

#include <sqlite3.h>

#include <string>
#include <variant>
#include <vector>

// Code of the layer's own errors.
inline constexpr int CPPSQLITE_ERROR = 1000;

// A failure: a SQLite result code (or CPPSQLITE_ERROR) and the message
// "NAME[code]: detail".
class CppSQLite3Exception {
public:
    // With free_detail the detail (allocated by SQLite) is released after
    // formatting.
    CppSQLite3Exception(int code, char* detail, bool free_detail);
    CppSQLite3Exception(int code, const char* detail);
    CppSQLite3Exception(const CppSQLite3Exception& other);
    CppSQLite3Exception& operator=(const CppSQLite3Exception& other);
    virtual ~CppSQLite3Exception();

    int ErrorCode() const { return code_; }
    const char* ErrorMessage() const { return message_ ? message_ : ""; }
    static const char* ErrorCodeAsString(int code);

private:
    int code_;
    char* message_;
};

// A value bound to a statement parameter: text (UTF-8) or an integer.
using SqlValue = std::variant<std::string, int>;

// A statement text with the values of its '?' parameters, in order.
struct SqlStatement {
    SqlStatement(const char* text) : sql(text) {}  // NOLINT: plain texts are statements too
    SqlStatement(std::string text, std::vector<SqlValue> values)
        : sql(std::move(text)), params(std::move(values)) {}
    std::string sql;
    std::vector<SqlValue> params;
};

// The rows of a query, walked one by one.
class CppSQLite3Cursor {
public:
    CppSQLite3Cursor(sqlite3* db, sqlite3_stmt* stmt, bool at_end, bool owns_statement);
    CppSQLite3Cursor(CppSQLite3Cursor&& other) noexcept;
    CppSQLite3Cursor& operator=(CppSQLite3Cursor&& other) noexcept;
    virtual ~CppSQLite3Cursor();

    int NumFields() const;
    // The column as text; empty for NULL.
    std::string FieldValue(int index) const;
    int FieldDataType(int index) const;
    int GetIntField(int index, int null_value) const;
    // The column's bytes.
    std::string GetBlobField(int index) const;
    bool AtEnd() const;
    void NextRow();
    void Finalize();

private:
    void check_statement() const;
    void check_index(int index) const;
    void release() noexcept;

    sqlite3* db_;
    sqlite3_stmt* stmt_;
    bool at_end_;
    int columns_;
    bool owns_;
};

// A compiled statement that changes data.
class CppSQLite3Command {
public:
    CppSQLite3Command(sqlite3* db, sqlite3_stmt* stmt);
    CppSQLite3Command(CppSQLite3Command&& other) noexcept;
    // Takes the other's statement; the other holds none afterwards.
    CppSQLite3Command& operator=(CppSQLite3Command&& other) noexcept;
    virtual ~CppSQLite3Command();

    void Bind(int index, const std::string& text);
    void Bind(int index, int value);
    void Bind(int index, const void* bytes, int length);
    // Binds the values to the parameters 1, 2, ...
    void BindAll(const std::vector<SqlValue>& values);
    // Runs once; the number of rows changed.
    int ExecDML();
    void Finalize();

private:
    friend class CppSQLite3Database;
    void check_statement() const;
    void release() noexcept;

    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

// One database file, encrypted with its key.
class CppSQLite3Database {
public:
    CppSQLite3Database() = default;
    CppSQLite3Database(const CppSQLite3Database&) = delete;
    CppSQLite3Database& operator=(const CppSQLite3Database&) = delete;
    virtual ~CppSQLite3Database();

    // Opens (creating the file when absent) and applies the key. Reads
    // nothing, so a wrong key shows only at the first read.
    void Open(const std::string& path, const void* key, int key_length);
    // Re-encrypts with a new key; the SQLite result (SQLITE_OK on success).
    int Rekey(const void* key, int key_length);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }
    void SetBusyTimeout(int milliseconds);

    // Rows changed. A statement without values may hold several statements.
    int ExecDML(const SqlStatement& statement);
    CppSQLite3Cursor ExecQuery(const SqlStatement& statement);
    // The first column of the first row as a decimal integer.
    int ExecScalar(const SqlStatement& statement);
    bool TableExists(const std::string& name);
    CppSQLite3Command CompileStatement(const std::string& sql);

private:
    void check_open() const;
    sqlite3_stmt* compile(const std::string& sql);

    sqlite3* db_ = nullptr;
    int busy_timeout_ms_ = 60000;
};

// Runs the statements in one transaction: 0 committed, 1 rolled back.
int RunBatch(CppSQLite3Database& db, const std::vector<SqlStatement>& statements);
