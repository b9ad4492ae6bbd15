// The key store: the user's keys joined with their contact groups,
// descriptions and display encodings from the settings database. Entries
// belong to the store and keep their addresses until removed.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct engine_key;
class CKeyStoreDb;

// The default group: id 1, position 1, never deleted.
inline constexpr int k_default_group_id = 1;
inline constexpr const char* k_default_group_name = "我的联系人";

struct KeyEntry {
    int list_index = -1;  // row while shown
    int group_id = k_default_group_id;
    int node_kind = 2;
    int stale = 0;
    // At most k_text_limit bytes each (key_store_db.h).
    std::string description;  // UTF-8
    std::string user_id;      // raw bytes as the engine lists them
    std::string key_id;       // 16 hexadecimal digits
    std::string fingerprint;  // of the linked key, kept across reloads
    // The texts last shown in the list's columns.
    std::string type_text, length_text, algorithm_text, validity_text, trust_text, created_text;
    int has_secret = 0;
    int key_index = 0;  // position within the group
    int row_id = 0;
    ::engine_key* engine_key = nullptr;  // in the key cache; null when not in the keyring
    int encoding = 2;
};

struct GroupEntry {
    int group_id = 0;
    int node_kind = 1;
    int stale = 0;
    std::string name;  // UTF-8, at most k_group_name_limit bytes when made here
    int group_index = 0;
};

// Every operation takes the store's mutex.
class CKeyStore {
public:
    CKeyStore(CKeyStoreDb& db, int default_key_code);
    CKeyStore(const CKeyStore&) = delete;
    CKeyStore& operator=(const CKeyStore&) = delete;

    // Reads every group and key of the database (replacing the entries),
    // then adds the default group when the database has none with id 1.
    bool Load();

    // The entry of the key id (without regard to case), its stale mark
    // cleared; otherwise a new entry in group_id (the default group when not
    // positive) whose row insert waits in the database's batch.
    KeyEntry* FindOrAddKey(const std::string& user_id, const std::string& key_id, int group_id);
    KeyEntry* FindKey(const std::string& key_id);
    // A copy, taken under the lock so any thread may ask, of the entry in
    // the keyring whose key id or fingerprint ends in digits (8 to 40,
    // without regard to case); nothing when none does.
    std::optional<KeyEntry> LinkedKeyEndingIn(const std::string& digits);
    // Forgets the entry and deletes its key and description rows.
    void RemoveKeyEntry(KeyEntry* entry);

    GroupEntry* GroupEntryById(int id);
    GroupEntry* FindGroupEntry(const std::string& name);
    // The group of that name, added to the database when it is new;
    // nullptr when the database refused (a name over k_group_name_limit
    // too).
    GroupEntry* CreateGroupEntry(const std::string& name);
    // The database row first, then the entry; false (the entry as it was)
    // when the database refused.
    bool RenameGroupEntry(GroupEntry* entry, const std::string& name);
    // False for the default group (kept), for an unknown entry and when the
    // database refused (the entry kept).
    bool RemoveGroupEntry(GroupEntry* entry);
    int CountKeysInGroup(int id);

    // Unlinks every entry from the key cache, which is about to go.
    void ClearEngineLinks();
    // The entries in group (-1: any) with has_secret (-1: either), in order.
    std::vector<KeyEntry*> CollectKeys(int group, int has_secret);
    std::vector<GroupEntry*> Groups();

    // Stores the description (at most k_text_limit bytes), then puts it in
    // the entry; false (the entry as it was) when the database refused.
    bool SetDescription(KeyEntry* entry, const std::string& description);
    // Moves the key to the group, in the database too.
    void MoveKey(KeyEntry* entry, int group_id);
    // Stores the entry's encoding (option slot 0).
    bool SaveEncoding(const KeyEntry* entry);
    // The stored encoding of the key into the entry, when there is one.
    void LoadEncoding(KeyEntry* entry);

    CKeyStoreDb& Db() { return db_; }

private:
    KeyEntry* FindKeyLocked(const std::string& key_id);
    KeyEntry* AddLocked(std::unique_ptr<KeyEntry> entry);
    GroupEntry* GroupByIdLocked(int id);

    CKeyStoreDb& db_;
    const int default_key_code_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<KeyEntry>> keys_;
    std::unordered_map<std::string, KeyEntry*> by_key_id_;  // upper-case key id
    std::vector<std::unique_ptr<GroupEntry>> groups_;
};
