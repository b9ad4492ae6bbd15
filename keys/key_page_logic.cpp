/*
 * Implements the key page's commands against the key store, the key caches, the prompter, the host
 * window and the row list. Guard serializes commands by setting the atomic busy flag and then
 * taking the page mutex. A page that is already busy turns a command away instead of blocking it.
 * Commands that change keys end in Reload, which clears the rows, drops the store's engine links,
 * rebuilds the caches and then rebuilds the list from the public cache. ShowGroup only refills
 * rows from entries the store already links to keys.
 */
#include "key_page_logic.h"

#include <cstdio>

#include "context.h"
#include "delete.h"
#include "install_check.h"
#include "key.h"
#include "key_gen_form.h"
#include "key_gen_ui.h"
#include "key_list_rows.h"
#include "key_page_host.h"
#include "key_properties.h"
#include "key_store.h"
#include "key_store_db.h"
#include "key_texts.h"
#include "messages.h"
#include "prompter.h"
#include "ui_text.h"

namespace {

std::string KeyManagementCaption() { return GetUiText("KeysMagPageMsg", "Caption", "密钥管理"); }

// BuildRow stores this text as the type of every key with a secret part, and SelectedKeys counts
// pairs by comparing against it, so both must take it from here.
std::string PairTypeText() { return GetUiText("KeyType", "1", "公钥/私钥对"); }

}  // namespace

KeyPageLogic::KeyPageLogic(CKeyStore& store, KeyCaches& caches, Prompter& prompter, KeyPageHost& host,
                           KeyListRows& rows)
    : store_(store), caches_(caches), prompter_(prompter), host_(host), rows_(rows) {}

KeyPageLogic::Guard::Guard(KeyPageLogic& page, Mode mode) : page_(page) {
    // SetBusy swaps the flag atomically, so a second command from any thread is turned away here
    // rather than waiting on the mutex; held_ stays false, so the destructor does nothing.
    if (!page_.SetBusy()) {
        if (mode == COMMAND)
            ShowMessage(page_.prompter_,
                        GetUiText("KeysMagPageMsg", "Busy", "密钥管理操作进在进行,不能多任务处理."),
                        HintCaption(), BOX_OK | BOX_ICON_INFO);
        return;
    }
    page_.page_mutex_.lock();
    held_ = true;
    // Only engines no live run owns: another page's batch keeps its engine.
    if (mode == COMMAND) SweepEngineProcesses();
}

KeyPageLogic::Guard::~Guard() {
    // A guard that was turned away must not clear busy or unlock: both belong to the command that
    // holds them.
    if (!held_) return;
    page_.ClearBusy();
    page_.page_mutex_.unlock();
}

bool KeyPageLogic::InitialLoad() {
    // The mutex is taken without testing busy, so the first load waits for any holder instead of
    // being refused; busy is then set directly so that guarded commands see the page as busy while
    // it builds.
    std::lock_guard lock(page_mutex_);
    rows_.ClearRows();
    store_.ClearEngineLinks();
    busy_ = true;
    SweepEngineProcesses();
    const bool built = BuildCaches();
    busy_ = false;
    return built;
}

void KeyPageLogic::Refresh() {
    Guard guard(*this, Guard::COMMAND);
    if (guard) Reload(true);
}

void KeyPageLogic::DeleteKeys(const std::vector<KeyEntry*>& highlighted) {
    // The question comes before the guard, so on a busy page the user answers it and then sees the
    // busy message.
    if (prompter_.Message(GetUiText("KeysMagPageMsg", "DeleteAsk", "确定要删除选择的密钥吗?"),
                          KeyManagementCaption(), BOX_YES_NO | BOX_ICON_QUESTION) != ANSWER_YES)
        return;
    Guard guard(*this, Guard::COMMAND);
    if (!guard) return;
    std::vector<KeyEntry*> keys, pair_keys;
    SelectedKeys(highlighted, keys, pair_keys);
    // Entries may go below: no row keeps one.
    rows_.ClearRows();
    for (KeyEntry* entry : keys) {
        // snprintf truncates a status line longer than the buffer rather than overrunning it.
        char status[1024];
        std::snprintf(status, sizeof status,
                      GetUiText("KeysMagPageFMsg", "Deleting", "正在删除密钥:UserID=%s,KeyID=%s...").c_str(),
                      ShownUserId(*entry).c_str(), ShortKeyIdText(entry->key_id).c_str());
        host_.SetStatusText(status);
        engine_ctx* ctx = nullptr;
        engine_error err = ctx_new(&ctx);
        if (!err) {
            ctx_set_option(ctx, CTX_OPT_COLLECT_LOG, 1);
            // The key object names the key by its whole fingerprint.
            err = op_delete(ctx, entry->engine_key, 1);
        }
        // A failed key stays in the store, and the loop goes on to the next key, so one failure
        // does not stop the batch.
        if (err)
            ShowEngineError(prompter_, err, ctx, KeyManagementCaption(), BOX_OK | BOX_ICON_ERROR);
        else
            store_.RemoveKeyEntry(entry);  // its rows go only with the key
        ctx_release(ctx);
    }
    // The engine support is not restarted, unlike Refresh.
    Reload(false);
}

bool KeyPageLogic::MoveToGroup(const std::vector<KeyEntry*>& highlighted, int group_id) {
    // No guard is taken, and if ShowGroup then finds the page busy it returns false even though
    // the moves were made.
    if (group_id <= 0 || !store_.GroupEntryById(group_id)) return false;
    for (KeyEntry* entry : highlighted)
        if (entry && entry->group_id != group_id) store_.MoveKey(entry, group_id);
    return ShowGroup(group_id);
}

void KeyPageLogic::SetEncoding(const std::vector<KeyEntry*>& highlighted, int encoding) {
    // Only display encodings change, so the rows are redrawn without a reload; an encoding outside
    // the range changes nothing.
    if (encoding < KEY_ENCODING_UTF8 || encoding > KEY_ENCODING_BIG5) return;
    std::vector<KeyEntry*> changed;
    for (KeyEntry* entry : highlighted) {
        if (!entry || entry->encoding == encoding) continue;
        entry->encoding = encoding;
        store_.SaveEncoding(entry);
        changed.push_back(entry);
    }
    if (!changed.empty()) rows_.UpdateRows(changed);
}

bool KeyPageLogic::ShowGroup(int group_id) {
    Guard guard(*this, Guard::QUIET);
    if (!guard) return false;
    // Any id that is not positive, for example 0, shows every key.
    shown_group_ = group_id > 0 ? group_id : k_all_groups;
    rows_.ClearRows();
    std::vector<KeyEntry*> shown;
    for (KeyEntry* entry : store_.CollectKeys(shown_group_, -1))
        if (entry->engine_key) shown.push_back(entry);
    rows_.AppendRows(shown);
    return true;
}

bool KeyPageLogic::ShowProperties(KeyEntry* entry, KeyPropertiesUi& ui) {
    if (!entry) return false;
    Guard guard(*this, Guard::COMMAND);
    if (!guard) return false;
    int changes = 0;
    {
        // Gone before the reload replaces the keys it looked up.
        CKeyProperties properties(*entry, caches_, prompter_, ui);
        ui.ShowProperties(properties);
        changes = properties.Changes();
    }
    // Changes counts only owner-trust changes, so a passphrase change alone causes no reload.
    if (changes <= 0) return false;
    Reload(false);
    return true;
}

bool KeyPageLogic::GenerateKey(KeyGenUi& ui) {
    Guard guard(*this, Guard::COMMAND);
    if (!guard) return false;
    const int mode = ui.ChooseKeyGenMode();
    // Any other answer from the chooser, such as a cancel, ends the command without generating a
    // key.
    if (mode != k_gen_normal && mode != k_gen_expert) return false;
    const std::string fpr = ui.GenerateKey(mode);
    if (fpr.empty()) return false;
    Reload(false);
    // A version 4 key's id is the end of its fingerprint.
    KeyEntry* entry = fpr.size() > 16 ? store_.FindKey(fpr.substr(fpr.size() - 16)) : nullptr;
    if (entry && entry->engine_key) rows_.SelectEntry(entry);
    return true;
}

bool KeyPageLogic::AskQuit() {
    if (prompter_.Message(GetUiText("KeysMagPage", "QuitAsk", "是否退出程序?"), HintCaption(),
                          BOX_YES_NO | BOX_ICON_QUESTION) != ANSWER_YES)
        return false;
    host_.RequestQuit();
    return true;
}

void KeyPageLogic::SelectedKeys(const std::vector<KeyEntry*>& rows, std::vector<KeyEntry*>& keys,
                                std::vector<KeyEntry*>& pair_keys) {
    const std::string pair = PairTypeText();
    for (KeyEntry* entry : rows) {
        if (!entry || !entry->engine_key) continue;
        keys.push_back(entry);
        if (entry->type_text == pair) pair_keys.push_back(entry);
    }
}

std::string KeyPageLogic::SelectionCountText(const std::vector<KeyEntry*>& highlighted) {
    std::vector<KeyEntry*> keys, pair_keys;
    SelectedKeys(highlighted, keys, pair_keys);
    char text[256];
    // Public keys are those without a pair: with 5 keys of which 2 are pairs, the counts are 5, 3
    // and 2.
    std::snprintf(text, sizeof text,
                  GetUiText("KeysMagPageFMsg", "Selected", "共选中%d密钥,公钥%d个,私钥%d个").c_str(),
                  static_cast<int>(keys.size()), static_cast<int>(keys.size() - pair_keys.size()),
                  static_cast<int>(pair_keys.size()));
    return text;
}

std::string KeyPageLogic::ShownUserId(const KeyEntry& entry) { return DecodeUserId(entry.user_id, entry.encoding); }

bool KeyPageLogic::Reload(bool restart_engine) {
    // Rows are cleared first because they point at entries, and the links are dropped so that no
    // entry keeps a key of the caches being replaced.
    rows_.ClearRows();
    store_.ClearEngineLinks();
    if (restart_engine) host_.RestartEngineSupport();
    return BuildCaches();
}

bool KeyPageLogic::BuildCaches() {
    const KeyCacheBuild build = BuildKeyCache(caches_, ReportProgress, this, true);
    host_.SetProgress(0);
    // The list is rebuilt after either message. The result is false only for an engine error, so a
    // failed seal still returns true.
    if (build.error)
        ShowEngineError(prompter_, build.error, nullptr, KeyManagementCaption(), BOX_OK | BOX_ICON_ERROR);
    else if (!build.ok())
        ShowMessage(prompter_,
                    GetUiText("KeysMagPageMsg", "SealFailed", "密钥环未能封存,退出前请勿关机,并检查磁盘空间."),
                    KeyManagementCaption(), BOX_OK | BOX_ICON_WARNING);
    host_.SetStatusText(GetUiText("KeysMagPage", "Loading", "正在载入密钥..."));
    RebuildList();
    host_.SetStatusText("");
    return build.error == GPGME_No_Error;
}

void KeyPageLogic::RebuildList() {
    CKeyStoreDb& db = store_.Db();
    // Row building is bracketed by discarding any pending batch of the store database and flushing
    // it afterwards.
    db.DiscardBatch();
    std::vector<KeyEntry*> shown;
    if (key_cache* pub = caches_.Public()) {
        for (const key_cache_entry& e : pub->entries) {
            if (e.hidden) continue;
            if (KeyEntry* entry = BuildRow(e.key)) shown.push_back(entry);
        }
    }
    db.FlushBatch();
    rows_.AppendRows(shown);
}

KeyEntry* KeyPageLogic::BuildRow(engine_key* key) {
    if (!key || key->keys.empty()) return nullptr;
    const std::string user_id =
        key->uids.empty() ? GetUiText("KeysMagPageMsg", "NoUserId", "无效用户ID") : key->uids.front().text;
    const engine_subkey& primary = key->keys.front();
    if (primary.keyid.empty()) return nullptr;
    // The entry is found or added, and linked to its key, even when the group test below leaves it
    // out of the rows, so that ShowGroup can show it later.
    KeyEntry* entry = store_.FindOrAddKey(user_id, primary.keyid, shown_group_);
    entry->engine_key = key;
    entry->fingerprint = primary.fpr;
    store_.LoadEncoding(entry);
    if (shown_group_ > 0 && entry->group_id != shown_group_) return nullptr;
    entry->has_secret = HasSecretKey(caches_.Secret(), key);
    entry->type_text = entry->has_secret ? PairTypeText() : GetUiText("KeyType", "3", "公钥");
    entry->length_text = KeyLengthText(key, 0);
    entry->algorithm_text = AlgorithmText(key, 0);
    entry->validity_text = ValidityText(key, 0, true);
    entry->trust_text = OwnerTrustShortText(key->ownertrust);
    entry->created_text = DateText(primary.created);
    return entry;
}

void KeyPageLogic::ReportProgress(void* value, const char*, int, long long current, long long total) {
    // value is the this that BuildCaches passed; the counts are narrowed to int for the host.
    static_cast<KeyPageLogic*>(value)->host_.KeyCacheProgress(static_cast<int>(current), static_cast<int>(total));
}
