/*
 * Keeps in-memory key and group entries matched to the rows of the settings database behind
 * CKeyStoreDb. Load rebuilds every entry from the database, and later calls change one entry at a
 * time. SetDescription, RenameGroupEntry, RemoveGroupEntry and CreateGroupEntry touch memory only
 * after the database accepts the change. Keys live in keys_, which owns them and keeps their
 * order, and also in by_key_id_, an index by upper-cased key id that AddLocked and RemoveKeyEntry
 * keep in step. Groups live in groups_ and are found by a linear scan. Each public method takes
 * mutex_, and the Locked helpers expect it to be held already.
 */
#include "key_store.h"

#include <algorithm>
#include <cctype>

#include "key.h"
#include "key_store_db.h"
#include "text_bytes.h"

namespace {

// Upper-cases each byte. The cast to unsigned char is needed because std::toupper is undefined for
// negative char values. Its result is the key of by_key_id_, so "ab12" and "AB12" reach the same
// entry.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Compares group names ignoring case, byte for byte. Different lengths are never equal, so the
// lengths are compared before any byte is.
bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Copies an entry into the database's row shape, where the names differ: key_index becomes
// position, encoding becomes option_value, and the shown column texts become key_type, key_length,
// alg, valid, trust and create_time. A field not copied here never reaches a db_ call.
KeyRecord RecordOf(const KeyEntry& entry) {
    KeyRecord record;
    record.row_id = entry.row_id;
    record.user_id = entry.user_id;
    record.key_id = entry.key_id;
    record.group_id = entry.group_id;
    record.position = entry.key_index;
    record.description = entry.description;
    record.option_value = entry.encoding;
    record.key_type = entry.type_text;
    record.key_length = entry.length_text;
    record.alg = entry.algorithm_text;
    record.valid = entry.validity_text;
    record.trust = entry.trust_text;
    record.create_time = entry.created_text;
    return record;
}

}  // namespace

// A default code below 1 falls back to 2. Each new entry starts with this value as its encoding.
CKeyStore::CKeyStore(CKeyStoreDb& db, int default_key_code)
    : db_(db), default_key_code_(default_key_code < 1 ? 2 : default_key_code) {}

bool CKeyStore::Load() {
    std::lock_guard lock(mutex_);
    // Everything is cleared first, so after a failed read only what the callbacks delivered (plus
    // the default group) remains. The result is then false, but those entries are kept.
    keys_.clear();
    by_key_id_.clear();
    groups_.clear();
    const bool groups_read = db_.LoadGroups([this](const GroupRecord& r) {
        // A repeated group id keeps the first row seen.
        if (GroupByIdLocked(r.id)) return;
        auto group = std::make_unique<GroupEntry>();
        group->group_id = r.id;
        group->name = r.name;
        group->group_index = r.position;
        groups_.push_back(std::move(group));
    });
    const bool keys_read = db_.LoadKeys([this](const KeyRecord& r) {
        // Rows with an empty key id are skipped. For a repeated id, ignoring case, the first row
        // wins, because FindKeyLocked already sees the entries added before it.
        if (r.key_id.empty() || FindKeyLocked(r.key_id)) return;
        auto entry = std::make_unique<KeyEntry>();
        entry->row_id = r.row_id;
        entry->user_id = Utf8Prefix(r.user_id, k_text_limit);
        entry->key_id = Utf8Prefix(r.key_id, k_text_limit);
        // A group id of 0 or less puts the key in the default group.
        entry->group_id = r.group_id > 0 ? r.group_id : k_default_group_id;
        entry->key_index = r.position;
        entry->description = Utf8Prefix(r.description, k_text_limit);
        // Stored encodings are not read here. Each loaded entry keeps the store default until
        // LoadEncoding runs for it.
        entry->encoding = default_key_code_;
        AddLocked(std::move(entry));
    });
    if (!GroupByIdLocked(k_default_group_id)) {
        auto group = std::make_unique<GroupEntry>();
        group->group_id = k_default_group_id;
        group->name = k_default_group_name;
        group->group_index = 1;
        // Inserted at the front, so Groups() lists the default group first even when the database
        // has no row for it.
        groups_.insert(groups_.begin(), std::move(group));
    }
    return groups_read && keys_read;
}

KeyEntry* CKeyStore::FindOrAddKey(const std::string& user_id, const std::string& key_id, int group_id) {
    std::lock_guard lock(mutex_);
    // A known key is reused and only its stale mark is cleared. Its user id and group are left as
    // they were.
    if (KeyEntry* found = FindKeyLocked(key_id)) {
        found->stale = 0;
        return found;
    }
    auto entry = std::make_unique<KeyEntry>();
    entry->user_id = Utf8Prefix(user_id, k_text_limit);
    entry->key_id = Utf8Prefix(key_id, k_text_limit);
    entry->group_id = group_id > 0 ? group_id : k_default_group_id;
    entry->encoding = default_key_code_;
    // Counted here: inserts waiting in the batch are not yet in the table.
    int last = 0;
    for (const auto& k : keys_)
        if (k->group_id == entry->group_id) last = std::max(last, k->key_index);
    // Example: entries of the group at positions 1, 2 and 5 give 6, and a group with no entries
    // gives 1.
    entry->key_index = last + 1;
    KeyRecord record = RecordOf(*entry);
    // When AddKey succeeds, the group and position it leaves in record replace the computed ones.
    // When it fails, the entry is still added with the computed values.
    if (db_.AddKey(record, entry->group_id, true) && record.group_id > 0) {
        // A row the database already had keeps its group and position.
        entry->group_id = record.group_id;
        entry->key_index = record.position;
    }
    // The returned pointer stays valid until RemoveKeyEntry or Load, because each entry is its own
    // heap object owned through unique_ptr.
    return AddLocked(std::move(entry));
}

KeyEntry* CKeyStore::FindKey(const std::string& key_id) {
    std::lock_guard lock(mutex_);
    return FindKeyLocked(key_id);
}

std::optional<KeyEntry> CKeyStore::LinkedKeyEndingIn(const std::string& digits) {
    const std::string wanted = Upper(digits);
    const auto ends_in = [&wanted](const std::string& id) {
        return id.size() >= wanted.size() && Upper(id.substr(id.size() - wanted.size())) == wanted;
    };
    // Example: "1a2b3c4d" becomes "1A2B3C4D" and matches any id ending in those digits in either
    // case. Fewer than 8 or more than 40 digits return nothing before any entry is scanned.
    if (wanted.size() < 8 || wanted.size() > 40) return std::nullopt;
    // Messages name the subkey they are encrypted to or signed with.
    const auto any_key_ends_in = [&ends_in](const engine_key& key) {
        return std::any_of(key.keys.begin(), key.keys.end(),
                           [&ends_in](const engine_subkey& sub) { return ends_in(sub.keyid) || ends_in(sub.fpr); });
    };
    std::lock_guard lock(mutex_);
    // Only entries linked to the key cache are tried, and the first match in keys_ order is copied
    // while the lock is held.
    for (const auto& k : keys_)
        if (k->engine_key && (ends_in(k->key_id) || ends_in(k->fingerprint) || any_key_ends_in(*k->engine_key)))
            return *k;
    return std::nullopt;
}

void CKeyStore::RemoveKeyEntry(KeyEntry* entry) {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(keys_.begin(), keys_.end(), [entry](const auto& k) { return k.get() == entry; });
    // A pointer this store does not own is ignored.
    if (it == keys_.end()) return;
    db_.DeleteKey(entry->key_id);
    // The index entry is erased before keys_.erase, because that erase destroys the entry whose
    // key_id is read here. Both containers drop it whatever DeleteKey returns, and any pointer to
    // it is invalid afterwards.
    by_key_id_.erase(Upper(entry->key_id));
    keys_.erase(it);
}

GroupEntry* CKeyStore::GroupEntryById(int id) {
    std::lock_guard lock(mutex_);
    return GroupByIdLocked(id);
}

GroupEntry* CKeyStore::FindGroupEntry(const std::string& name) {
    std::lock_guard lock(mutex_);
    for (const auto& g : groups_)
        if (SameText(g->name, name)) return g.get();
    return nullptr;
}

GroupEntry* CKeyStore::CreateGroupEntry(const std::string& name) {
    std::lock_guard lock(mutex_);
    int id = -1;
    int position = 0;
    // AddGroup returns 0 on refusal and otherwise fills in id and position. A non-positive id also
    // counts as refusal.
    if (db_.AddGroup(name, id, position) == 0 || id <= 0) return nullptr;
    // An id already held in memory returns that entry unchanged, so no second entry with the same
    // id is made.
    if (GroupEntry* known = GroupByIdLocked(id)) return known;
    auto group = std::make_unique<GroupEntry>();
    group->group_id = id;
    group->name = name;
    group->group_index = position;
    groups_.push_back(std::move(group));
    return groups_.back().get();
}

bool CKeyStore::RenameGroupEntry(GroupEntry* entry, const std::string& name) {
    std::lock_guard lock(mutex_);
    // Every entry has its row's id.
    if (!entry || db_.RenameGroupById(entry->group_id, name) <= 0) return false;
    entry->name = name;
    return true;
}

bool CKeyStore::RemoveGroupEntry(GroupEntry* entry) {
    std::lock_guard lock(mutex_);
    if (!entry || entry->group_id == k_default_group_id) return false;
    const auto it = std::find_if(groups_.begin(), groups_.end(), [entry](const auto& g) { return g.get() == entry; });
    // The database delete must succeed before the entry is erased, so a refusal leaves memory and
    // database in step. Keys whose group_id was this group keep that value in memory.
    if (it == groups_.end() || !db_.DeleteGroup(entry->group_id)) return false;
    groups_.erase(it);
    return true;
}

int CKeyStore::CountKeysInGroup(int id) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(keys_.begin(), keys_.end(), [id](const auto& k) { return k->group_id == id; }));
}

void CKeyStore::ClearEngineLinks() {
    std::lock_guard lock(mutex_);
    // Must run before the key cache is freed, because entries hold raw engine_key pointers into it
    // and LinkedKeyEndingIn dereferences them.
    for (const auto& k : keys_) k->engine_key = nullptr;
}

std::vector<KeyEntry*> CKeyStore::CollectKeys(int group, int has_secret) {
    std::lock_guard lock(mutex_);
    std::vector<KeyEntry*> found;
    // Example: CollectKeys(-1, 1) returns every entry whose has_secret is 1, in keys_ order.
    for (const auto& k : keys_)
        if ((group == -1 || k->group_id == group) && (has_secret == -1 || k->has_secret == has_secret))
            found.push_back(k.get());
    return found;
}

std::vector<GroupEntry*> CKeyStore::Groups() {
    std::lock_guard lock(mutex_);
    std::vector<GroupEntry*> all;
    // The raw pointers stay valid until RemoveGroupEntry or Load removes their group.
    for (const auto& g : groups_) all.push_back(g.get());
    return all;
}

bool CKeyStore::SetDescription(KeyEntry* entry, const std::string& description) {
    std::lock_guard lock(mutex_);
    if (!entry) return false;
    KeyRecord record = RecordOf(*entry);
    record.description = description;
    if (!db_.SaveKeyDescription(record, false)) return false;
    entry->description = description;
    return true;
}

void CKeyStore::MoveKey(KeyEntry* entry, int group_id) {
    std::lock_guard lock(mutex_);
    // Nothing happens for a null entry, a non-positive group or the group it already has.
    // Otherwise the entry moves whatever db_.MoveKey returns, and its key_index is left unchanged.
    if (!entry || group_id <= 0 || entry->group_id == group_id) return;
    db_.MoveKey(entry->key_id, group_id);
    entry->group_id = group_id;
}

bool CKeyStore::SaveEncoding(const KeyEntry* entry) {
    std::lock_guard lock(mutex_);
    return entry && db_.SetKeyOption(RecordOf(*entry), 0);
}

void CKeyStore::LoadEncoding(KeyEntry* entry) {
    std::lock_guard lock(mutex_);
    if (!entry) return;
    KeyRecord record = RecordOf(*entry);
    // Only a stored value of 1 to 3, the key_encoding range, replaces the entry's encoding. A
    // missing row or any other value keeps the current one.
    if (db_.GetKeyOption(record, 0) && record.option_value >= 1 && record.option_value <= 3)
        entry->encoding = record.option_value;
}

KeyEntry* CKeyStore::FindKeyLocked(const std::string& key_id) {
    const auto it = by_key_id_.find(Upper(key_id));
    return it == by_key_id_.end() ? nullptr : it->second;
}

KeyEntry* CKeyStore::AddLocked(std::unique_ptr<KeyEntry> entry) {
    KeyEntry* added = entry.get();
    // Overwrites any slot that has the same upper-cased id, so callers check FindKeyLocked first,
    // as Load and FindOrAddKey do.
    by_key_id_[Upper(added->key_id)] = added;
    keys_.push_back(std::move(entry));
    return added;
}

GroupEntry* CKeyStore::GroupByIdLocked(int id) {
    for (const auto& g : groups_)
        if (g->group_id == id) return g.get();
    return nullptr;
}
