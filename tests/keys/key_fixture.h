// Fixtures of the key layer's tests: an application folder whose run has
// restored its keyrings, with a key store over its settings database, and
// recording stand-ins for the page's list rows and host.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "key_cache_build.h"
#include "key_list_rows.h"
#include "key_page_host.h"
#include "key_page_logic.h"
#include "key_store.h"
#include "key_store_db.h"
#include "scripted_prompter.h"
#include "test_support.h"

namespace keystest {

// The vault files of the three keyrings.
extern const char* const k_vaults[3];

// A started run: database open with its schema, vault extracted and the
// keyrings restored; the vault stored when it ends.
class StartedApp {
public:
    explicit StartedApp(testsupport::Engine engine = testsupport::Engine::Real);
    ~StartedApp();
    std::string enc(const std::string& name) const { return app.encrypt_dir() + "/" + name; }
    // Each vault file's bytes, "<none>" for a missing one.
    std::vector<std::string> VaultBytes() const;

    testsupport::TestAppDir app;
    CKeyStoreDb db;
};

class RecordingRows : public KeyListRows {
public:
    void ClearRows() override {
        rows.clear();
        ++clears;
    }
    void AppendRows(const std::vector<KeyEntry*>& entries) override {
        rows.insert(rows.end(), entries.begin(), entries.end());
    }
    void UpdateRows(const std::vector<KeyEntry*>& entries) override { updated = entries; }
    void SelectEntry(KeyEntry* entry) override { selected = entry; }
    std::vector<KeyEntry*> rows, updated;
    KeyEntry* selected = nullptr;
    int clears = 0;
};

class RecordingHost : public KeyPageHost {
public:
    void SetStatusText(const std::string& text) override { statuses.push_back(text); }
    void SetProgress(int percent) override { progress.push_back(percent); }
    void KeyCacheProgress(int current, int maximum) override { cache_progress.push_back({current, maximum}); }
    void RestartEngineSupport() override { ++restarts; }
    void RequestQuit() override { ++quits; }
    void ShowWait(const std::string& text) override { waits.push_back(text); }
    void HideWait() override { waits.push_back("<hidden>"); }
    bool PumpEvents(int ms) override;
    // Asked at each pump: false tells the application is ending.
    std::function<bool()> running;
    int pumps = 0;
    std::vector<std::string> statuses, waits;
    std::vector<int> progress;
    std::vector<std::pair<int, int>> cache_progress;
    int restarts = 0, quits = 0;
};

// A key page without widgets over a started run: the store loaded in
// SetUp, the page's logic with a scripted prompter and recording rows and
// host.
class KeyPageTest : public ::testing::Test {
protected:
    explicit KeyPageTest(testsupport::Engine engine = testsupport::Engine::Real)
        : run(engine), store(run.db, 2), logic(store, caches, prompter, host, rows) {}
    void SetUp() override { ASSERT_TRUE(store.Load()); }

    StartedApp run;
    KeyCaches caches;
    CKeyStore store;
    ScriptedPrompter prompter;
    RecordingHost host;
    RecordingRows rows;
    KeyPageLogic logic;
};

// The engine folder moved onto a small disk of its own (a tmpfs; mounted()
// is false where none can be mounted).
class SmallEngineDisk {
public:
    explicit SmallEngineDisk(const std::string& folder);
    ~SmallEngineDisk();
    bool mounted() const { return mounted_; }
    // Fills the disk until about that many bytes are left.
    void LeaveFree(size_t bytes);

private:
    std::string folder_, kept_;
    bool mounted_ = false;
};

// The engine's own listing of the key ids (16 digits) it holds.
std::vector<std::string> ListedKeyIds(bool secret = false);

}  // namespace keystest
