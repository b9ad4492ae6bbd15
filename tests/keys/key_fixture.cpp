#include "key_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine_run.h"
#include "keyring_vault.h"
#include "keylist.h"

namespace keystest {

const char* const k_vaults[3] = {"cep.dat.emp", "ces.dat.emp", "cet.dat.emp"};

StartedApp::StartedApp(testsupport::Engine engine) : app(engine) {
    db.OpenStore(app.file("Tessfold.dat"), "k");
    EXPECT_TRUE(db.IsOpen());
    EXPECT_TRUE(db.CreateSchema());
    ExtractVault(db);
    RestoreKeyrings(VaultPassword());
}

StartedApp::~StartedApp() { StoreVault(db); }

std::vector<std::string> StartedApp::VaultBytes() const {
    std::vector<std::string> bytes;
    for (const char* v : k_vaults)
        bytes.push_back(testsupport::file_exists(enc(v)) ? testsupport::read_file(enc(v)) : "<none>");
    return bytes;
}

std::vector<std::string> ListedKeyIds(bool secret) {
    std::vector<std::string> ids;
    keylist_each("", secret ? 1 : 0, [&ids](engine_key* key) {
        ids.push_back(key->keys[0].keyid);
        key_release(key);
    });
    return ids;
}

// No windows here: waiting is all there is to do.
void RecordingHost::PumpEvents(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace keystest
