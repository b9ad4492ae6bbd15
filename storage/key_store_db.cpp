/*
 * Keeps all of the encrypted key store's SQL in one class. OpenStore opens the SQLite file under a
 * key, and CreateSchema builds the six tables. Most other methods run their statements inside
 * guarded, which returns a fallback value when the store is closed or a statement throws. Groups,
 * keys, descriptions, key options and named file rows sit in separate tables, linked by sKeyID or
 * nGroupId. AddKey can queue inserts in pending_. Only FlushBatch runs that queue; CloseStore and
 * DiscardBatch drop it.
 */
#include "key_store_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "atomic_output.h"
#include "support.h"
#include "text_bytes.h"

namespace {

// The name of the group that CreateSchema inserts together with the new GroupTable. As the first
// row of an autoincrement table, it gets nGroupId 1.
const char* const k_default_group = "我的联系人";

struct table_def {
    const char* name;
    const char* create;
};

// CreateSchema creates each missing table in this order. The column order here fixes the field
// indices read elsewhere: KeyTable column 4 is nKeyIndex, and KeyOpTable columns 2 to 5 are the
// option slots.
const table_def k_tables[] = {
    {"AdminTable", "create table AdminTable(sUser char(20), sPassword char(20));"},
    {"GroupTable",
     "create table GroupTable(nGroupId integer primary key autoincrement, sGroupName char(40),"
     "nGroupIndex integer );"},
    {"KeyTable",
     "create table KeyTable(nID integer primary key autoincrement, sUserTitle char(60), sKeyID "
     "char(60), nGroupId integer,nKeyIndex integer, sKeyType char(20), sKeyLength char(20), sAlg "
     "char(20), sValid char(20), sTrust char(20), sCreateTime char(20));"},
    {"KeySpecTable",
     "create table KeySpecTable(nID integer primary key autoincrement, sKeyID "
     "char(60),KeyRem varchar(128),KeyRem1 varchar(128),KeyRem2 varchar(128));"},
    {"KeyOpTable",
     "create table KeyOpTable(nID integer primary key autoincrement, sKeyID char(60),nKeyValue "
     "integer,nKeyValue1 integer,nKeyValue2 integer,nKeyValue3 integer);"},
    {"FileListTable", "create table FileListTable(FileName varchar(128) UNIQUE, FileData blob);"},
};

// The KeyOpTable column of each option slot.
const char* const k_option_columns[] = {"nKeyValue", "nKeyValue1", "nKeyValue2", "nKeyValue3"};

// Key ids are passed through this cut both when stored and when looked up, so an id over 127 bytes
// still finds its own row.
std::string text_field(const std::string& s) { return Utf8Prefix(s, k_text_limit); }
// Group names are refused rather than cut: 59 bytes passes, 60 fails.
bool group_name_fits(const std::string& s) { return s.size() <= k_group_name_limit; }
std::string property(const std::string& s) { return Utf8Prefix(s, k_property_limit); }

SqlStatement description_select(const std::string& key_id) {
    return {"select * from KeySpecTable where sKeyID = ?;", {text_field(key_id)}};
}

SqlStatement key_option_select(const std::string& key_id) {
    return {"select * from KeyOpTable where sKeyID = ?;", {text_field(key_id)}};
}

// Allows slots 0 to 3 only. This check keeps the column name that SetKeyOption concatenates into
// SQL inside the fixed list.
bool valid_slot(int slot) { return slot >= 0 && slot < static_cast<int>(std::size(k_option_columns)); }

}  // namespace

// Every CppSQLite3Exception thrown inside operation becomes closed. For bool results, callers
// therefore cannot tell a failed statement from a closed store or a plain miss. Nested calls, such
// as AddGroup calling FindGroupByName, each make their own check.
template <class R, class F>
R CKeyStoreDb::guarded(R closed, F&& operation) {
    if (!open_) return closed;
    try {
        return operation();
    } catch (const CppSQLite3Exception&) {
        return closed;
    }
}

int CKeyStoreDb::OpenStore(const std::string& path, const std::string& key) {
    // A second open keeps the existing connection, even when the path or key differs.
    if (open_) return SQLITE_OK;
    // Through a link to nothing SQLite would create the target with its own
    // mode, readable by all: refused. The journal is made and removed by
    // SQLite on every write, so a link there, to anything, is refused too.
    struct stat link;
    // lstat sees the link itself while access follows it. A dangling link fails access and is
    // refused; a link to an existing file is opened.
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && access(path.c_str(), F_OK) != 0)
        return SQLITE_CANTOPEN;
    if (lstat((path + "-journal").c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return SQLITE_CANTOPEN;
    // A new database is created private; SQLite gives its journal the
    // database file's mode.
    const int created = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (created != -1) close(created);
    try {
        db_.Open(path, key.data(), static_cast<int>(key.size()));
        // A key that does not fit shows up at the first read, so the store is marked open only
        // after this read succeeds.
        db_.TableExists("AdminTable");
        path_ = path;
        open_ = true;
        return SQLITE_OK;
    } catch (const CppSQLite3Exception& e) {
        open_ = false;
        db_.Close();
        // Extended codes keep the primary code in their low byte.
        const int code = e.ErrorCode();
        // For example, SQLITE_IOERR_READ (266) gives 266 & 0xff = 10, which is SQLITE_IOERR. The
        // wrapper's own CPPSQLITE_ERROR and any non-positive code become SQLITE_ERROR.
        return code > 0 && code != CPPSQLITE_ERROR ? (code & 0xff) : SQLITE_ERROR;
    }
}

void CKeyStoreDb::CloseStore() {
    db_.Close();
    open_ = false;
    // Queued inserts belong to the closed connection. They are dropped here so they never run
    // against a later one.
    pending_.clear();
}

bool CKeyStoreDb::CreateSchema() {
    return guarded(false, [&] {
        for (const auto& table : k_tables) {
            // Existing tables are left untouched, so calling this on an existing store only adds
            // what is missing.
            if (db_.TableExists(table.name)) continue;
            // A table comes with its initial rows or not at all: a run ended
            // between them would leave an AdminTable without its row, which
            // no login could ever pass.
            std::vector<SqlStatement> statements = {SqlStatement(table.create)};
            const std::string name = table.name;
            if (name == "AdminTable") {
                statements.push_back({"insert into AdminTable values ('Admin', ?);", {k_unset_password}});
            } else if (name == "GroupTable") {
                statements.push_back({"insert into GroupTable (sGroupName,nGroupIndex) values(?,1);",
                                      {k_default_group}});
            }
            // The second TableExists confirms that the create took effect. A failure stops the
            // loop, and tables created earlier in the loop stay in place.
            if (RunBatch(db_, statements) != 0 || !db_.TableExists(table.name)) return false;
        }
        return true;
    });
}

bool CKeyStoreDb::CheckPassword(const std::string& stored_value) {
    return guarded(false, [&] {
        // Requires an exact match of the bound value. The result is also false when the store is
        // closed or the query fails.
        return db_.ExecScalar({"select count(*) from AdminTable where sUser = 'Admin' and sPassword = ?;",
                               {stored_value}}) > 0;
    });
}

std::optional<std::string> CKeyStoreDb::StoredPassword() {
    return guarded(std::optional<std::string>(), [&]() -> std::optional<std::string> {
        const auto row = db_.ExecQuery("select sPassword from AdminTable where sUser = 'Admin';");
        if (row.AtEnd()) return std::nullopt;
        return row.FieldValue(0);
    });
}

int CKeyStoreDb::SetPassword(const std::string& stored_value) {
    return guarded(0, [&] {
        return db_.ExecDML({"update AdminTable set sPassword = ? where sUser = 'Admin';", {stored_value}});
    });
}

bool CKeyStoreDb::FindGroupByName(const std::string& name, int& id, int& position) {
    // id is -1 after every miss; position is written only on a hit.
    id = -1;
    return guarded(false, [&] {
        const auto row = db_.ExecQuery({"select * from GroupTable where sGroupName = ?;", {name}});
        if (row.AtEnd()) return false;
        id = row.GetIntField(0, -1);
        position = row.GetIntField(2, 0);
        return true;
    });
}

int CKeyStoreDb::RenameGroup(const std::string& new_name, const std::string& old_name) {
    return guarded(-1, [&] {
        int id = -1, position = 0;
        // Looking up the name first turns an unknown old name into -1, whereas RenameGroupById on
        // an unknown id gives 0.
        if (!FindGroupByName(old_name, id, position)) return -1;
        return RenameGroupById(id, new_name);
    });
}

int CKeyStoreDb::RenameGroupById(int id, const std::string& name) {
    if (!group_name_fits(name)) return -1;
    return guarded(-1, [&] {
        return db_.ExecDML({"update GroupTable set sGroupName = ? where nGroupId = ?;", {name, id}});
    });
}

int CKeyStoreDb::AddGroup(const std::string& name, int& id, int& position) {
    if (!group_name_fits(name)) return 0;
    return guarded(0, [&] {
        // A non-positive position means append: with groups at positions 1 and 3, the new group
        // gets 4.
        if (position <= 0) position = MaxGroupPosition() + 1;
        int existing_position = 0;
        // A duplicate name is not inserted again. id and position are overwritten with the
        // existing group's values, and the position computed above is discarded.
        if (FindGroupByName(name, id, existing_position)) {
            position = existing_position;
            return 2;
        }
        db_.ExecDML({"insert into GroupTable (sGroupName,nGroupIndex) values(?,?);", {name, position}});
        // Reads back the autoincrement id that SQLite assigned, so the caller receives it through
        // id.
        FindGroupByName(name, id, position);
        return 1;
    });
}

bool CKeyStoreDb::DeleteGroup(int id) {
    return guarded(false, [&] {
        // Only the GroupTable row is removed; KeyTable rows keep their nGroupId.
        db_.ExecDML({"delete from GroupTable where nGroupId = ?;", {id}});
        return true;
    });
}

int CKeyStoreDb::MaxGroupPosition() {
    return guarded(0, [&] {
        const auto row = db_.ExecQuery("select max(nGroupIndex) from GroupTable ;");
        // On an empty table this returns 0, so the first group appended gets position 1.
        return row.AtEnd() ? 0 : row.GetIntField(0, 0);
    });
}

bool CKeyStoreDb::LoadGroups(const std::function<void(const GroupRecord&)>& take) {
    return guarded(false, [&] {
        for (auto row = db_.ExecQuery("select * from GroupTable ;"); !row.AtEnd(); row.NextRow())
            take(GroupRecord{row.GetIntField(0, -1), row.FieldValue(1), row.GetIntField(2, 0)});
        return true;
    });
}

bool CKeyStoreDb::LoadKeys(const std::function<void(const KeyRecord&)>& take) {
    return guarded(false, [&] {
        for (auto row = db_.ExecQuery("select * from KeyTable ;"); !row.AtEnd(); row.NextRow()) {
            KeyRecord record;
            record.row_id = row.GetIntField(0, 0);
            record.user_id = row.FieldValue(1);
            record.key_id = row.FieldValue(2);
            record.group_id = row.GetIntField(3, 0);
            record.position = row.GetIntField(4, 0);
            // A key without a KeySpecTable row keeps an empty description. The false return is
            // ignored, so the key is still passed to take.
            LoadKeyDescription(record);
            take(record);
        }
        return true;
    });
}

bool CKeyStoreDb::LoadKeyDescription(KeyRecord& record) {
    return guarded(false, [&] {
        const auto row = db_.ExecQuery(description_select(record.key_id));
        if (row.AtEnd()) return false;
        record.description = row.FieldValue(2);
        return true;
    });
}

bool CKeyStoreDb::GetKeyOption(KeyRecord& record, int slot) {
    if (!valid_slot(slot)) return false;
    return guarded(false, [&] {
        const auto row = db_.ExecQuery(key_option_select(record.key_id));
        // Slot 0 reads column 2 (nKeyValue) and slot 3 reads column 5 (nKeyValue3). A NULL slot,
        // one that SetKeyOption never wrote, leaves option_value unchanged and gives false.
        if (row.AtEnd() || row.FieldDataType(slot + 2) == SQLITE_NULL) return false;
        record.option_value = std::atoi(row.FieldValue(slot + 2).c_str());
        return true;
    });
}

int CKeyStoreDb::MaxKeyPosition(int group) {
    return guarded(0, [&] {
        const auto row = db_.ExecQuery(
            {"select max(nKeyIndex) from KeyTable where nGroupId=?;", {group <= 0 ? 1 : group}});
        return row.AtEnd() ? 0 : row.GetIntField(0, 0);
    });
}

bool CKeyStoreDb::AddKey(KeyRecord& record, int group, bool batch) {
    return guarded(false, [&] {
        // A record that already has a position keeps it.
        const int position = record.position > 0 ? record.position : MaxKeyPosition(group) + 1;
        // A key id that is already stored is not inserted again. The record takes the stored group
        // and position, and the call still succeeds. This lookup sees committed rows only, not
        // inserts still waiting in pending_.
        const auto row = db_.ExecQuery({"select * from KeyTable where sKeyID = ?;", {text_field(record.key_id)}});
        if (!row.AtEnd()) {
            record.group_id = row.GetIntField(3, 0);
            record.position = row.GetIntField(4, 0);
            return true;
        }
        SqlStatement insert{
            "insert into KeyTable (sUserTitle, sKeyID, nGroupId,nKeyIndex, sKeyType, sKeyLength, "
            "sAlg, sValid, sTrust, sCreateTime) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
            {text_field(record.user_id), text_field(record.key_id), group, position,
             property(record.key_type), property(record.key_length), property(record.alg),
             property(record.valid), property(record.trust), property(record.create_time)}};
        // A batched insert reports success before it runs; its real outcome comes from FlushBatch.
        if (batch) {
            pending_.push_back(std::move(insert));
            return true;
        }
        return db_.ExecDML(insert) > 0;
    });
}

bool CKeyStoreDb::SaveKeyDescription(KeyRecord& record, bool read_only) {
    // The length is checked before any cut, so a 128-byte description is refused rather than
    // truncated.
    if (record.description.size() > k_text_limit) return false;
    return guarded(false, [&] {
        const std::string key_id = text_field(record.key_id);
        const auto row = db_.ExecQuery(description_select(key_id));
        // A missing row is inserted even when read_only is set.
        if (row.AtEnd()) {
            return db_.ExecDML({"insert into KeySpecTable ( sKeyID, KeyRem) values(?, ?);",
                                {key_id, record.description}}) > 0;
        }
        // With read_only, the stored KeyRem (column 2) is copied into the record instead of being
        // overwritten.
        if (read_only) {
            record.description = row.FieldValue(2);
            return true;
        }
        return db_.ExecDML({"UPDATE KeySpecTable set KeyRem = ? where sKeyID = ?;",
                            {record.description, key_id}}) > 0;
    });
}

bool CKeyStoreDb::SetKeyOption(const KeyRecord& record, int slot) {
    if (!valid_slot(slot)) return false;
    return guarded(false, [&] {
        const std::string key_id = text_field(record.key_id);
        const std::string column = k_option_columns[slot];
        const bool exists = !db_.ExecQuery(key_option_select(key_id)).AtEnd();
        const SqlStatement change =
            exists ? SqlStatement{"UPDATE KeyOpTable set " + column + " = ? where sKeyID = ?;",
                                  {record.option_value, key_id}}
                   : SqlStatement{"insert into KeyOpTable ( sKeyID, " + column + ") values(?, ?);",
                                  {key_id, record.option_value}};
        return db_.ExecDML(change) > 0;
    });
}

void CKeyStoreDb::DeleteKey(const std::string& key_id) {
    guarded(0, [&] {
        db_.ExecDML({"delete from KeyTable where sKeyID = ?;", {text_field(key_id)}});
        return db_.ExecDML({"delete from KeySpecTable where sKeyID = ?;", {text_field(key_id)}});
    });
}

void CKeyStoreDb::MoveKey(const std::string& key_id, int group) {
    guarded(0, [&] {
        // Only nGroupId changes; nKeyIndex keeps the position the key had in its old group.
        return db_.ExecDML({"UPDATE KeyTable set nGroupId = ? where sKeyID = ?;", {group, text_field(key_id)}});
    });
}

bool CKeyStoreDb::StoreFile(const std::string& name, const std::string& path) {
    if (name.empty() || path.empty()) return false;
    return guarded(false, [&] {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An empty file fails here, whereas StoreValue accepts an empty value.
        if (in.bad() || content.empty()) return false;
        PutRow(name, content);
        return true;
    });
}

void CKeyStoreDb::PutRow(const std::string& name, const std::string& content) {
    // This method is not guarded itself. Callers run it inside guarded, so any statement failure
    // here becomes their false. FileName is UNIQUE, so this check decides between updating the
    // single row and inserting it.
    const bool exists = !db_.ExecQuery({"select FileName from FileListTable where FileName = ?;", {name}}).AtEnd();
    CppSQLite3Command command =
        db_.CompileStatement(exists ? "UPDATE FileListTable set FileData=? where FileName = ?;"
                                    : "insert into FileListTable(FileData,FileName) values(?,?);");
    // Both statements take the data as parameter 1 and the name as parameter 2, so one set of
    // binds serves either. The data is bound with its length, so embedded zero bytes are kept.
    command.Bind(1, content.data(), static_cast<int>(content.size()));
    command.Bind(2, name);
    command.ExecDML();
    command.Finalize();
}

bool CKeyStoreDb::StoreValue(const std::string& name, const std::string& value) {
    if (name.empty()) return false;
    return guarded(false, [&] {
        PutRow(name, value);
        return true;
    });
}

std::optional<std::string> CKeyStoreDb::LoadValue(const std::string& name) {
    if (name.empty()) return std::nullopt;
    return guarded(std::optional<std::string>(), [&]() -> std::optional<std::string> {
        const auto row = db_.ExecQuery({"select FileData from FileListTable where FileName = ?;", {name}});
        if (row.AtEnd()) return std::nullopt;
        // Read as a blob, matching the length-bound data written by PutRow.
        return row.GetBlobField(0);
    });
}

extract_result CKeyStoreDb::ExtractFile(const std::string& name, const std::string& path) {
    if (name.empty() || path.empty()) return EXTRACT_FAILED;
    return guarded(EXTRACT_FAILED, [&] {
        const auto row =
            db_.ExecQuery({"select FileName,FileData from FileListTable where FileName = ?;", {name}});
        if (row.AtEnd()) return EXTRACT_NO_ROW;
        const std::string content = row.GetBlobField(1);
        // The file at path is replaced only by Commit. A failed Create or Write skips Commit
        // through the && chain and reports EXTRACT_FAILED.
        AtomicOutput out(path, DESTROY_OVERWRITE);
        return out.Create() && out.Write(content.data(), content.size()) && out.Commit() ? EXTRACT_OK
                                                                                          : EXTRACT_FAILED;
    });
}

int CKeyStoreDb::FlushBatch() {
    if (pending_.empty()) return 0;
    // Runs without guarded's open check. The queue is cleared whatever RunBatch reports, so a
    // rolled-back batch is not retried.
    const int result = RunBatch(db_, pending_);
    pending_.clear();
    return result;
}
