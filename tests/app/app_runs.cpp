#include "app_runs.h"

#include <algorithm>

#include "app_paths.h"
#include "engine_support.h"
#include "key.h"
#include "key_cache_build.h"
#include "key_store.h"
#include "key_store_db.h"
#include "keycache.h"
#include "scripted_login_ui.h"
#include "scripted_prompter.h"
#include "startup_sequence.h"

namespace apprun {

namespace {

class QuietStartupUi : public StartupUi {
public:
    void ShowStatus(const std::string&) override {}
    void ShowStartWindow(bool) override {}
    void Pump(int) override {}
    void KeyCacheProgress(int, int) override {}
    LoginUi& Login() override { return login; }
    Prompter& Boxes() override { return boxes; }

    ScriptedLoginUi login;
    ScriptedPrompter boxes;
};

void collect(key_cache* cache, const char* kind, std::vector<std::string>& out) {
    if (!cache) return;
    for (const auto& entry : cache->entries)
        if (!entry.hidden && entry.key && !entry.key->keys.empty())
            out.push_back(std::string(kind) + ":" + entry.key->keys[0].fpr);
}

}  // namespace

Outcome Run(const std::string& app_folder, bool shut_down) {
    set_app_folder(app_folder);
    QuietStartupUi ui;
    ui.login.factors = {"因子"};
    ui.login.passwords = {"pw"};
    Outcome outcome;
    CKeyStoreDb db;
    CKeyStore keys(db, 1);
    {
        KeyCaches caches;
        CStartupSequence sequence(ui, db, keys, caches, "Tessfold");
        StartEngineSupport();
        outcome.started = sequence.Run();
        collect(caches.Public(), "pub", outcome.keys);
        collect(caches.Secret(), "sec", outcome.keys);
        std::sort(outcome.keys.begin(), outcome.keys.end());
        if (!shut_down) return outcome;
        ShutdownKeyrings(ui.boxes, db, keys, caches, sequence.KeyringsRestored(),
                         [&](const std::string& text) { outcome.told.push_back(text); });
    }
    for (const auto& text : ui.boxes.Texts()) outcome.told.insert(outcome.told.begin(), text);
    return outcome;
}

}  // namespace apprun
