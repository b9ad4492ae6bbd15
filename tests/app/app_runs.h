// Runs of the program's start-up sequence, key cache build and shut-down
// on an application folder with scripted answers: for the start-up tests
// and for the kill matrix's child and its driver.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "key_cache_build.h"
#include "key_store.h"
#include "key_store_db.h"
#include "scripted_key_gen_ui.h"
#include "scripted_login_ui.h"
#include "scripted_prompter.h"
#include "startup_sequence.h"

namespace apprun {

// Records what the start-up shows; the login and the boxes are scripted.
class RecordingStartupUi : public StartupUi {
public:
    void ShowStatus(const std::string& text) override { statuses.push_back(text); }
    void ShowStartWindow(bool visible) override { window_visible = visible; }
    void Pump(int milliseconds) override { pumps.push_back(milliseconds); }
    void KeyCacheProgress(int current, int maximum) override { progress.emplace_back(current, maximum); }
    LoginUi& Login() override { return login; }
    Prompter& Boxes() override { return boxes; }
    KeyGenUi& KeyGen() override { return key_gen; }

    std::vector<std::string> statuses;
    std::vector<int> pumps;
    std::vector<std::pair<int, int>> progress;
    bool window_visible = false;
    ScriptedLoginUi login;
    ScriptedPrompter boxes;
    ScriptedKeyGenUi key_gen;  // declines the first-key offer unless told otherwise
};

// One run of the program on the application folder set: the start-up
// sequence with scripted answers, then the shut-down (at the latest when
// the run goes).
class ProgramRun {
public:
    explicit ProgramRun(std::initializer_list<std::string> passwords, std::initializer_list<std::string> factors = {});
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool Start();
    void ShutDown();
    // The run ends without a shut-down, as in a crash: the kernel lets go of
    // its locks.
    void Crash();

    RecordingStartupUi ui;
    CKeyStoreDb db;
    CKeyStore keys{db, 1};
    std::unique_ptr<KeyCaches> caches = std::make_unique<KeyCaches>();
    CStartupSequence sequence{ui, db, keys, *caches, "Tessfold"};
    std::vector<std::string> told;
    bool shut_down = false;
};

struct Outcome {
    bool started = false;
    // "pub:<fpr>" and "sec:<fpr>" of every key in the key caches, sorted.
    std::vector<std::string> keys;
    // The boxes shown and what the shut-down told.
    std::vector<std::string> told;
};

// A run with factor "因子" and password "pw". Without shut_down the run
// ends after its start-up as in a crash: nothing is sealed again or stored.
Outcome Run(const std::string& app_folder, bool shut_down = true);

}  // namespace apprun
