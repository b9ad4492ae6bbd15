// The key store: the encrypted settings database and the one place where
// its SQL is written. Every value reaches SQLite as a bound parameter.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cppsqlite3.h"

// The stored value that means "no login password set yet".
inline constexpr const char* k_unset_password = "Qelvo";

// What ExtractFile did.
enum extract_result : int {
    EXTRACT_OK = 0,
    EXTRACT_NO_ROW = 1,  // nothing is stored under the name: nothing written
    EXTRACT_FAILED = 2,  // the row could not be read or written out (a full disk)
};

struct GroupRecord {
    int id = -1;
    std::string name;
    int position = 0;
};

struct KeyRecord {
    int row_id = 0;
    std::string user_id;
    std::string key_id;
    int group_id = 0;
    int position = 0;
    std::string description;
    int option_value = 0;
    std::string key_type, key_length, alg, valid, trust, create_time;
};

// Limits of the stored texts, in bytes. Group names and descriptions over
// theirs are refused; the engine's texts are cut at a character boundary.
inline constexpr size_t k_group_name_limit = 59;
inline constexpr size_t k_text_limit = 127;  // user id, key id, description
inline constexpr size_t k_property_limit = 19;

class CKeyStoreDb {
public:
    // Opens the file with the key and reads its schema; a key that does not
    // fit leaves the store closed. A missing file is created with mode 0600.
    // 0 when open, else SQLite's code of the failure (SQLITE_NOTADB: the
    // file is not a database under this key), or SQLITE_CANTOPEN for a
    // link refused here.
    int OpenStore(const std::string& path, const std::string& key);
    void CloseStore();
    bool IsOpen() const { return open_; }
    const std::string& Path() const { return path_; }
    // The connection, for the database key change.
    CppSQLite3Database& Database() { return db_; }

    // Creates each missing table with its initial rows; true when all six
    // exist.
    bool CreateSchema();

    // The stored login password value exactly equals the text.
    bool CheckPassword(const std::string& stored_value);
    // The stored login password value; nullopt when it cannot be read.
    std::optional<std::string> StoredPassword();
    // Rows changed.
    int SetPassword(const std::string& stored_value);

    bool FindGroupByName(const std::string& name, int& id, int& position);
    // Rows renamed; -1 when refused (no such group, a name over the limit,
    // a failed statement).
    int RenameGroup(const std::string& new_name, const std::string& old_name);
    // Rows renamed (0 for an unknown id); -1 for a name over the limit or a
    // failed statement.
    int RenameGroupById(int id, const std::string& name);
    // 1 added, 2 already present (id and position of the existing group),
    // 0 refused (a name over the limit, a failed statement).
    int AddGroup(const std::string& name, int& id, int& position);
    // False when the statement failed.
    bool DeleteGroup(int id);
    int MaxGroupPosition();
    bool LoadGroups(const std::function<void(const GroupRecord&)>& take);
    bool LoadKeys(const std::function<void(const KeyRecord&)>& take);
    bool LoadKeyDescription(KeyRecord& record);
    // Option slot 0 to 3 into record.option_value.
    bool GetKeyOption(KeyRecord& record, int slot);
    int MaxKeyPosition(int group);
    // With batch the insert waits for FlushBatch.
    bool AddKey(KeyRecord& record, int group, bool batch);
    // False when refused (a description over the limit, a failed statement).
    bool SaveKeyDescription(KeyRecord& record, bool read_only);
    bool SetKeyOption(const KeyRecord& record, int slot);
    void DeleteKey(const std::string& key_id);
    void MoveKey(const std::string& key_id, int group);

    // The whole file as the row of that name; an empty file is not stored.
    bool StoreFile(const std::string& name, const std::string& path);
    // Writes the row's content to the path (replacing it only when complete).
    extract_result ExtractFile(const std::string& name, const std::string& path);
    // A small value kept as the row of that name (an empty value too).
    bool StoreValue(const std::string& name, const std::string& value);
    // The row's content; nullopt without a row or when it cannot be read.
    std::optional<std::string> LoadValue(const std::string& name);

    // Runs the waiting inserts in one transaction: 0 committed, 1 rolled
    // back. The list is emptied either way.
    int FlushBatch();
    void DiscardBatch() { pending_.clear(); }

private:
    // Runs the operation when open, giving `closed` when not open or when a
    // statement failed.
    template <class R, class F>
    R guarded(R closed, F&& operation);
    // Inserts or replaces the row name with content.
    void PutRow(const std::string& name, const std::string& content);

    CppSQLite3Database db_;
    std::string path_;
    bool open_ = false;
    std::vector<SqlStatement> pending_;
};
