// The key page's commands without widgets: the operation guard, the
// reloads of the key list, delete, move to a group, display encodings and
// the selection texts. Runs on the GUI thread; other pages share the busy
// flag and the page mutex.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "key_cache_build.h"

class CKeyStore;
class KeyGenUi;
class KeyListRows;
class KeyPageHost;
class KeyPropertiesUi;
class Prompter;
struct KeyEntry;

// The group shown when no group is selected: every key.
inline constexpr int k_all_groups = -1;

class KeyPageLogic {
public:
    KeyPageLogic(CKeyStore& store, KeyCaches& caches, Prompter& prompter, KeyPageHost& host, KeyListRows& rows);
    KeyPageLogic(const KeyPageLogic&) = delete;
    KeyPageLogic& operator=(const KeyPageLogic&) = delete;

    // The operation guard. A command that finds the page busy shows the
    // busy message (quiet ones say nothing) and does nothing; otherwise it
    // holds busy and the page mutex until it ends, and a command first ends
    // engines no live run owns, so a batch on another thread goes on.
    class Guard {
    public:
        enum Mode { COMMAND, QUIET };
        Guard(KeyPageLogic& page, Mode mode);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        explicit operator bool() const { return held_; }

    private:
        KeyPageLogic& page_;
        bool held_ = false;
    };

    bool IsBusy() const { return busy_; }
    // For other pages: false when it was set already.
    bool SetBusy() { return !busy_.exchange(true); }
    void ClearBusy() { busy_ = false; }
    std::mutex& PageMutex() { return page_mutex_; }

    // The group whose keys the list shows (k_all_groups for the root).
    int ShownGroup() const { return shown_group_; }
    void SetShownGroup(int group_id) { shown_group_ = group_id; }

    // The first filling, without testing busy. False when the build failed.
    bool InitialLoad();
    // 1116: engine support restarted, caches rebuilt, list rebuilt.
    void Refresh();
    // 1095 on the highlighted rows, after the user's Yes.
    void DeleteKeys(const std::vector<KeyEntry*>& highlighted);
    // A drop of rows on a group: false (nothing changes) unless the group
    // exists and has a positive id. The group is then shown.
    bool MoveToGroup(const std::vector<KeyEntry*>& highlighted, int group_id);
    // 32826 to 32828.
    void SetEncoding(const std::vector<KeyEntry*>& highlighted, int encoding);
    // The stored rows of one group (k_all_groups: every key); nothing is
    // asked of the engine. False when the page was busy.
    bool ShowGroup(int group_id);
    // 1094: guard, mode chooser, generation dialog; after a generated key
    // the list is reloaded and the new key selected. True when a key was
    // generated.
    bool GenerateKey(KeyGenUi& ui);
    // 32808 or a double-click on the entry's row: the key properties under
    // the guard; the list is reloaded when the owner trust was changed.
    // True when it was reloaded.
    bool ShowProperties(KeyEntry* entry, KeyPropertiesUi& ui);
    // 1115: true when the user confirmed and the host was asked to quit.
    bool AskQuit();

    // The rows' entries that have a key; pair_keys those also showing the
    // key-pair type.
    static void SelectedKeys(const std::vector<KeyEntry*>& rows, std::vector<KeyEntry*>& keys,
                             std::vector<KeyEntry*>& pair_keys);
    // "共选中%d密钥,公钥%d个,私钥%d个" of the highlighted rows.
    static std::string SelectionCountText(const std::vector<KeyEntry*>& highlighted);
    // The text of column 0.
    static std::string ShownUserId(const KeyEntry& entry);

    // Steps after a change: rows cleared, links dropped, (engine support
    // restarted,) caches rebuilt, list rebuilt. False when the build failed.
    // Commands of other modules call it while they hold the guard.
    bool Reload(bool restart_engine);

private:
    bool BuildCaches();
    void RebuildList();
    KeyEntry* BuildRow(engine_key* key);
    static void ReportProgress(void* value, const char* what, int type, long long current, long long total);

    CKeyStore& store_;
    KeyCaches& caches_;
    Prompter& prompter_;
    KeyPageHost& host_;
    KeyListRows& rows_;
    std::atomic<bool> busy_{false};
    std::mutex page_mutex_;
    int shown_group_ = k_all_groups;
};
