/*
 * Wraps the SQLite C API in three classes: a database handle that compiles statements, commands
 * that bind parameters and run changes, and cursors that walk query rows. ExecQuery compiles and
 * binds through a temporary command, steps once, then hands the statement to a cursor that
 * finalizes it when it goes. Each failure is thrown as a CppSQLite3Exception holding SQLite's code
 * and its sqlite3_errmsg text, or CPPSQLITE_ERROR for misuse the layer detects itself. Commands
 * and cursors keep the connection's raw pointer but never close it.
 */
#include "cppsqlite3.h"

#include <cstdlib>
#include <utility>

namespace {

// Errors found by this layer itself, not by SQLite, all carry CPPSQLITE_ERROR.
[[noreturn]] void throw_layer_error(const char* detail) {
    throw CppSQLite3Exception(CPPSQLITE_ERROR, detail);
}

// The text is read from the connection at throw time, so this must run before any later call on db
// replaces its error.
[[noreturn]] void throw_with_errmsg(int code, sqlite3* db) {
    throw CppSQLite3Exception(code, sqlite3_errmsg(db));
}

}  // namespace

// ---- CppSQLite3Exception

CppSQLite3Exception::CppSQLite3Exception(int code, char* detail, bool free_detail)
    : code_(code),
      message_(sqlite3_mprintf("%s[%d]: %s", ErrorCodeAsString(code), code, detail ? detail : "")) {
    // The detail is freed only after the initializer has formatted it into message_.
    if (free_detail && detail) sqlite3_free(detail);
}

CppSQLite3Exception::CppSQLite3Exception(int code, const char* detail)
    : code_(code),
      message_(sqlite3_mprintf("%s[%d]: %s", ErrorCodeAsString(code), code, detail ? detail : "")) {}

// Each copy gets its own buffer, because every destructor frees its own message_.
CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other)
    : code_(other.code_), message_(sqlite3_mprintf("%s", other.ErrorMessage())) {}

CppSQLite3Exception& CppSQLite3Exception::operator=(const CppSQLite3Exception& other) {
    if (this != &other) {
        char* copy = sqlite3_mprintf("%s", other.ErrorMessage());
        sqlite3_free(message_);
        message_ = copy;
        code_ = other.code_;
    }
    return *this;
}

CppSQLite3Exception::~CppSQLite3Exception() { sqlite3_free(message_); }

const char* CppSQLite3Exception::ErrorCodeAsString(int code) {
    static const char* const names[] = {
        "SQLITE_OK",       "SQLITE_ERROR",    "SQLITE_INTERNAL", "SQLITE_PERM",
        "SQLITE_ABORT",    "SQLITE_BUSY",     "SQLITE_LOCKED",   "SQLITE_NOMEM",
        "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR",   "SQLITE_CORRUPT",
        "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",
        "SQLITE_EMPTY",    "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
        "SQLITE_MISMATCH", "SQLITE_MISUSE",   "SQLITE_NOLFS",    "SQLITE_AUTH",
        "SQLITE_FORMAT",   "SQLITE_RANGE",
    };
    // Primary codes 0 to 25 index the table directly, so code 5 gives "SQLITE_BUSY"; codes from 26
    // up, other than the three cases below, give UNKNOWN_ERROR.
    if (code >= 0 && code < static_cast<int>(std::size(names))) return names[code];
    switch (code) {
    case SQLITE_ROW: return "SQLITE_ROW";
    case SQLITE_DONE: return "SQLITE_DONE";
    case CPPSQLITE_ERROR: return "CPPSQLITE_ERROR";
    default: return "UNKNOWN_ERROR";
    }
}

// ---- CppSQLite3Cursor

CppSQLite3Cursor::CppSQLite3Cursor(sqlite3* db, sqlite3_stmt* stmt, bool at_end, bool owns_statement)
    : db_(db), stmt_(stmt), at_end_(at_end), columns_(sqlite3_column_count(stmt)),
      owns_(owns_statement) {}

// The moved-from cursor keeps a null statement, so its destructor finalizes nothing.
CppSQLite3Cursor::CppSQLite3Cursor(CppSQLite3Cursor&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), at_end_(other.at_end_),
      columns_(other.columns_), owns_(other.owns_) {}

// The statement this cursor held is released first, so taking the other's cannot leak it.
CppSQLite3Cursor& CppSQLite3Cursor::operator=(CppSQLite3Cursor&& other) noexcept {
    if (this != &other) {
        release();
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
        at_end_ = other.at_end_;
        columns_ = other.columns_;
        owns_ = other.owns_;
    }
    return *this;
}

CppSQLite3Cursor::~CppSQLite3Cursor() { release(); }

// A cursor that does not own its statement only forgets it.
void CppSQLite3Cursor::release() noexcept {
    if (stmt_ && owns_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

void CppSQLite3Cursor::check_statement() const {
    if (!stmt_) throw_layer_error("Null Virtual Machine pointer");
}

void CppSQLite3Cursor::check_index(int index) const {
    check_statement();
    // columns_ is cached at construction; with 3 columns only 0, 1 and 2 pass.
    if (index < 0 || index > columns_ - 1) throw_layer_error("Invalid field index requested");
}

int CppSQLite3Cursor::NumFields() const {
    check_statement();
    return columns_;
}

// The length comes from sqlite3_column_bytes after the text conversion, so embedded NUL bytes are
// kept; NULL and empty text both give an empty string.
std::string CppSQLite3Cursor::FieldValue(int index) const {
    check_index(index);
    const auto* text = sqlite3_column_text(stmt_, index);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
}

int CppSQLite3Cursor::FieldDataType(int index) const {
    check_index(index);
    return sqlite3_column_type(stmt_, index);
}

// Non-NULL values of any type go through sqlite3_column_int's conversion.
int CppSQLite3Cursor::GetIntField(int index, int null_value) const {
    if (FieldDataType(index) == SQLITE_NULL) return null_value;
    return sqlite3_column_int(stmt_, index);
}

// NULL and a zero-length blob both give an empty string.
std::string CppSQLite3Cursor::GetBlobField(int index) const {
    check_index(index);
    const void* bytes = sqlite3_column_blob(stmt_, index);
    const int length = sqlite3_column_bytes(stmt_, index);
    if (!bytes || length <= 0) return {};
    return std::string(static_cast<const char*>(bytes), static_cast<size_t>(length));
}

bool CppSQLite3Cursor::AtEnd() const {
    check_statement();
    return at_end_;
}

// On SQLITE_DONE the statement is kept and at_end_ set; on any other failure it is finalized for
// its error code and cleared, so every later call throws "Null Virtual Machine pointer".
void CppSQLite3Cursor::NextRow() {
    check_statement();
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) {
        at_end_ = true;
    } else if (rc != SQLITE_ROW) {
        const int final_rc = sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw_with_errmsg(final_rc, db_);
    }
}

void CppSQLite3Cursor::Finalize() {
    check_statement();
    if (!owns_) return;
    // stmt_ is cleared before the result is checked, so the destructor cannot finalize it a second
    // time.
    const int rc = sqlite3_finalize(std::exchange(stmt_, nullptr));
    if (rc != SQLITE_OK) throw_with_errmsg(rc, db_);
}

// ---- CppSQLite3Command

CppSQLite3Command::CppSQLite3Command(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

CppSQLite3Command::CppSQLite3Command(CppSQLite3Command&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

CppSQLite3Command& CppSQLite3Command::operator=(CppSQLite3Command&& other) noexcept {
    if (this != &other) {
        release();
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

CppSQLite3Command::~CppSQLite3Command() { release(); }

// A command always owns its statement.
void CppSQLite3Command::release() noexcept {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

void CppSQLite3Command::check_statement() const {
    if (!stmt_) throw_layer_error("Null Virtual Machine pointer");
}

// SQLITE_TRANSIENT makes SQLite take its own copy, so text may be destroyed once Bind returns.
void CppSQLite3Command::Bind(int index, const std::string& text) {
    check_statement();
    const int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                     SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding string param");
}

void CppSQLite3Command::Bind(int index, int value) {
    check_statement();
    const int rc = sqlite3_bind_int(stmt_, index, value);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding int param");
}

void CppSQLite3Command::Bind(int index, const void* bytes, int length) {
    check_statement();
    const int rc = sqlite3_bind_blob(stmt_, index, bytes, length, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding blob param");
}

// Parameters are 1-based: values[0] binds ?1; std::visit picks the string or int overload.
void CppSQLite3Command::BindAll(const std::vector<SqlValue>& values) {
    for (size_t i = 0; i < values.size(); ++i)
        std::visit([&](const auto& v) { Bind(static_cast<int>(i + 1), v); }, values[i]);
}

// Changes are read before the reset; on failure sqlite3_reset returns the failed step's error, and
// the reset statement can be bound and run again.
int CppSQLite3Command::ExecDML() {
    if (!db_) throw_layer_error("Database not open");
    check_statement();
    if (sqlite3_step(stmt_) == SQLITE_DONE) {
        const int changes = sqlite3_changes(db_);
        if (sqlite3_reset(stmt_) == SQLITE_OK) return changes;
    }
    const int rc = sqlite3_reset(stmt_);
    throw_with_errmsg(rc, db_);
}

void CppSQLite3Command::Finalize() {
    // Unlike the cursor's Finalize, a command with no statement returns without throwing.
    if (!stmt_) return;
    const int rc = sqlite3_finalize(std::exchange(stmt_, nullptr));
    if (rc != SQLITE_OK) throw_with_errmsg(rc, db_);
}

// ---- CppSQLite3Database

CppSQLite3Database::~CppSQLite3Database() { Close(); }

// Any previous handle is closed first; sqlite3_open may hand back a handle even on failure, so its
// message is copied before Close frees it, then the stored busy timeout is applied to the new
// handle.
void CppSQLite3Database::Open(const std::string& path, const void* key, int key_length) {
    Close();
    const int rc = sqlite3_open(path.c_str(), &db_);
    if (rc != SQLITE_OK) {
        const CppSQLite3Exception failure(rc, sqlite3_errmsg(db_));
        Close();
        throw failure;
    }
    sqlite3_key(db_, key, key_length);
    SetBusyTimeout(busy_timeout_ms_);
}

int CppSQLite3Database::Rekey(const void* key, int key_length) {
    check_open();
    // The result is returned, not thrown.
    return sqlite3_rekey(db_, key, key_length);
}

void CppSQLite3Database::Close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

// The value is kept even while closed, so the next Open applies it.
void CppSQLite3Database::SetBusyTimeout(int milliseconds) {
    busy_timeout_ms_ = milliseconds;
    if (db_) sqlite3_busy_timeout(db_, milliseconds);
}

void CppSQLite3Database::check_open() const {
    if (!db_) throw_layer_error("Database not open");
}

sqlite3_stmt* CppSQLite3Database::compile(const std::string& sql) {
    check_open();
    sqlite3_stmt* stmt = nullptr;
    // Length -1 makes SQLite read up to the terminating NUL.
    const int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, nullptr, false);
    return stmt;
}

// With values, the statement is compiled, bound and run once, and the command's destructor
// finalizes it; without, sqlite3_exec runs each statement in the text and its SQLite-allocated
// error is freed by the exception.
int CppSQLite3Database::ExecDML(const SqlStatement& statement) {
    check_open();
    if (!statement.params.empty()) {
        CppSQLite3Command command = CompileStatement(statement.sql);
        command.BindAll(statement.params);
        return command.ExecDML();
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, statement.sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, error, true);
    return sqlite3_changes(db_);
}

CppSQLite3Cursor CppSQLite3Database::ExecQuery(const SqlStatement& statement) {
    // The command owns the statement while binding, so a failed Bind finalizes it.
    CppSQLite3Command command(db_, compile(statement.sql));
    command.BindAll(statement.params);
    // Taken out so the command's destructor leaves it to the cursor.
    sqlite3_stmt* stmt = std::exchange(command.stmt_, nullptr);
    const int rc = sqlite3_step(stmt);
    // The first step has already run, so the cursor starts on the first row, or at its end for an
    // empty result.
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return CppSQLite3Cursor(db_, stmt, rc == SQLITE_DONE, true);
    throw_with_errmsg(sqlite3_finalize(stmt), db_);
}

int CppSQLite3Database::ExecScalar(const SqlStatement& statement) {
    const CppSQLite3Cursor cursor = ExecQuery(statement);
    if (cursor.AtEnd() || cursor.NumFields() < 1) throw_layer_error("Invalid scalar query");
    // The text is parsed with atoi: NULL gives 0 and "12abc" gives 12.
    return std::atoi(cursor.FieldValue(0).c_str());
}

bool CppSQLite3Database::TableExists(const std::string& name) {
    // The name is bound as a parameter, not pasted into the SQL text.
    return ExecScalar({"select count(*) from sqlite_master where type='table' and name=?;", {name}}) > 0;
}

CppSQLite3Command CppSQLite3Database::CompileStatement(const std::string& sql) {
    return CppSQLite3Command(db_, compile(sql));
}

// The first throwing statement ends the loop; a failing rollback is swallowed so the result stays
// 1, and only CppSQLite3Exception is caught.
int RunBatch(CppSQLite3Database& db, const std::vector<SqlStatement>& statements) {
    try {
        db.ExecDML("begin transaction;");
        for (const auto& s : statements) db.ExecDML(s);
        db.ExecDML("commit transaction;");
        return 0;
    } catch (const CppSQLite3Exception&) {
        try {
            db.ExecDML("rollback transaction;");
        } catch (const CppSQLite3Exception&) {
        }
        return 1;
    }
}
