// Renames that replace or move aside a vault, keyring or configuration file
// are followed by a sync of their folder, so a power loss cannot bring back
// the old name. This executable watches its own rename and fsync calls.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "atomic_output.h"
#include "ini_file.h"
#include "keyring_vault.h"
#include "test_support.h"

namespace {

// The file-system events of this process, in order: "rename <target>" and
// "sync <folder>".
std::vector<std::string> events;

void record_rename(const char* to) {
    events.push_back("rename " + std::filesystem::weakly_canonical(to).string());
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    record_rename(to);
    return reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"))(from, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    record_rename(to);
    using real_t = int (*)(int, const char*, int, const char*, unsigned);
    return reinterpret_cast<real_t>(dlsym(RTLD_NEXT, "renameat2"))(from_dir, from, to_dir, to, flags);
}

extern "C" int fsync(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        events.push_back("sync " + std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string());
    return reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"))(fd);
}

namespace {

// Every rename the operation made is followed by a sync of its folder.
void expect_renames_synced(const std::vector<std::string>& seen) {
    size_t renames = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        if (!seen[i].starts_with("rename ")) continue;
        ++renames;
        const std::string folder = std::filesystem::path(seen[i].substr(7)).parent_path().string();
        bool synced = false;
        for (size_t j = i + 1; j < seen.size() && !synced; ++j) synced = seen[j] == "sync " + folder;
        EXPECT_TRUE(synced) << seen[i];
    }
    EXPECT_GT(renames, 0u);
}

}  // namespace

TEST(Durability, ReplacingAFileSyncsItsFolder) {
    testsupport::TempDir dir;
    events.clear();
    AtomicOutput out(dir.file("f"), 0);
    ASSERT_TRUE(out.Create() && out.Write("x", 1) && out.Commit());
    expect_renames_synced(events);

    events.clear();
    ASSERT_TRUE(ini::WriteValue(dir.file("Tessfold.ini"), "Settings", "A", "1"));
    expect_renames_synced(events);
}

TEST(Durability, SealingAndMovingAsideSyncTheEngineFolder) {
    testsupport::TestAppDir app;
    events.clear();
    ASSERT_TRUE(SealKeyrings(VaultPassword()).ok());
    expect_renames_synced(events);

    // A vault file of another installation is moved aside.
    testsupport::write_file(app.encrypt_dir() + "/cep.dat.emp", std::string(400, 'x'));
    std::remove((app.encrypt_dir() + "/pubring.gpg").c_str());
    events.clear();
    RestoreKeyrings(VaultPassword());
    expect_renames_synced(events);
}
