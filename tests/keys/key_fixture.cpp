/*
 * Sets up and tears down the key tests' environment. StartedApp opens the settings database and
 * its schema, extracts the vault and restores the keyrings, then stores the vault back when
 * destroyed. SmallEngineDisk swaps a folder for a tmpfs copy of itself and later puts the original
 * back. RecordingHost's pump only counts calls, asks the optional running callback and sleeps.
 * ListedKeyIds collects the first key id of each key the engine lists.
 */
#include "key_fixture.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <chrono>
#include <filesystem>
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
        // Each key is released right after its id is copied, so the vector keeps no engine
        // pointers.
        key_release(key);
    });
    return ids;
}

SmallEngineDisk::SmallEngineDisk(const std::string& folder) : folder_(folder), kept_(folder + ".on-disk") {
    // The original is moved aside, not copied, so the destructor can rename it back whole. If the
    // mount fails, the new folder stays empty.
    std::filesystem::rename(folder_, kept_);
    std::filesystem::create_directory(folder_);
    mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=512k,mode=0700") == 0;
    if (mounted_)
        std::filesystem::copy(kept_, folder_, std::filesystem::copy_options::recursive |
                                                  std::filesystem::copy_options::copy_symlinks);
}

SmallEngineDisk::~SmallEngineDisk() {
    if (mounted_) umount(folder_.c_str());
    std::filesystem::remove_all(folder_);
    std::filesystem::rename(kept_, folder_);
}

void SmallEngineDisk::LeaveFree(size_t bytes) {
    // Any earlier filler is removed first. Otherwise a second call asking for more space, say 4
    // KiB after 2 KiB, would measure free space with the old filler still there.
    std::filesystem::remove(folder_ + "/filler");
    struct statvfs vfs;
    ASSERT_EQ(statvfs(folder_.c_str(), &vfs), 0);
    // Blocks free to unprivileged users times the fragment size. For example, 300000 free and
    // bytes 2048 give a filler of 297952 bytes.
    const size_t free = vfs.f_bavail * vfs.f_frsize;
    ASSERT_GT(free, bytes);
    testsupport::write_file(folder_ + "/filler", std::string(free - bytes, '\0'));
}

// No windows here: waiting is all there is to do.
bool RecordingHost::PumpEvents(int ms) {
    ++pumps;
    // An unset running never stops the pump. A set one that returns false ends it before any
    // sleep.
    if (running && !running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
}

}  // namespace keystest
