/*
 * ProgramRun owns the scripted windows, the database, the key store, the caches and the start-up
 * sequence built on them. Start brings up engine support and runs the sequence. ShutDown or Crash
 * ends the run, and the destructor shuts down if neither did. Run makes one such run and gathers
 * its visible keys.
 */
#include "app_runs.h"

#include <algorithm>

#include "app_paths.h"
#include "engine_support.h"
#include "key.h"
#include "keycache.h"
#include "vault_lock.h"

namespace apprun {

ProgramRun::ProgramRun(std::initializer_list<std::string> passwords, std::initializer_list<std::string> factors) {
    ui.login.passwords = passwords;
    ui.login.factors = factors;
}

ProgramRun::~ProgramRun() {
    if (!shut_down) ShutDown();
}

bool ProgramRun::Start() {
    StartEngineSupport();
    return sequence.Run();
}

void ProgramRun::ShutDown() {
    ShutdownKeyrings(ui.boxes, db, keys, *caches, sequence.KeyringsRestored(),
                     [this](const std::string& text) { told.push_back(text); });
    shut_down = true;
}

void ProgramRun::Crash() {
    keys.ClearEngineLinks();
    caches.reset();
    db.CloseStore();
    StopEngineSupport(false);
    ReleaseVaultLock();
    shut_down = true;
}

namespace {

// A key counts only when its entry is not hidden and holds at least one key. It is listed by its
// first key's fingerprint, for example pub:<fpr>.
void collect(key_cache* cache, const char* kind, std::vector<std::string>& out) {
    if (!cache) return;
    for (const auto& entry : cache->entries)
        if (!entry.hidden && entry.key && !entry.key->keys.empty())
            out.push_back(std::string(kind) + ":" + entry.key->keys[0].fpr);
}

}  // namespace

Outcome Run(const std::string& app_folder, bool shut_down) {
    set_app_folder(app_folder);
    ProgramRun run({"pw"}, {"因子"});
    Outcome outcome;
    outcome.started = run.Start();
    collect(run.caches->Public(), "pub", outcome.keys);
    collect(run.caches->Secret(), "sec", outcome.keys);
    // Sorted so that two runs compare equal whatever order their caches hold.
    std::sort(outcome.keys.begin(), outcome.keys.end());
    if (!shut_down) {
        run.Crash();
        return outcome;
    }
    run.ShutDown();
    outcome.told = run.ui.boxes.Texts();
    outcome.told.insert(outcome.told.end(), run.told.begin(), run.told.end());
    return outcome;
}

}  // namespace apprun
