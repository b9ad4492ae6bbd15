// The key cache build against the real engine, and against a fake one that
// dies in the middle of its listing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "config.h"
#include "key.h"
#include "key_cache_build.h"
#include "key_fixture.h"
#include "test_support.h"

using namespace testsupport;

namespace {

using keystest::k_vaults;

class KeyCacheBuildTest : public ::testing::Test {
protected:
    explicit KeyCacheBuildTest(Engine engine = Engine::Real) : run(engine) {}
    std::string vault(const char* name) const { return run.enc(name); }
    std::vector<std::string> VaultBytes() const { return run.VaultBytes(); }
    static void Progress(void* value, const char* what, int, long long, long long total) {
        if (std::string(what) == "keylist") static_cast<std::vector<int>*>(value)->push_back(static_cast<int>(total));
    }

    keystest::StartedApp run;
    TestAppDir& app = run.app;
    KeyCaches caches;
    std::vector<int> progress;
};

class FakeKeyCacheBuildTest : public KeyCacheBuildTest {
protected:
    FakeKeyCacheBuildTest() : KeyCacheBuildTest(Engine::Fake) {}
};

}  // namespace

TEST_F(KeyCacheBuildTest, BuildPairsCountsAndSeals) {
    const KeyCacheBuild build = BuildKeyCache(caches, Progress, &progress, false);
    ASSERT_EQ(build.error, GPGME_No_Error);
    EXPECT_TRUE(build.ok());
    ASSERT_TRUE(caches.Exist());
    EXPECT_EQ(key_cache_count(caches.Public()), 2);
    EXPECT_EQ(key_cache_count(caches.Secret()), 2);
    EXPECT_EQ(IniRead("PgpSettings", "nKeys", ""), "2");
    EXPECT_EQ(progress, (std::vector<int>{0, 0}));  // nothing was expected yet
    for (const char* v : k_vaults) EXPECT_TRUE(file_exists(vault(v))) << v;

    // Alice's secret key is protected: the pairing told her public key.
    engine_key* alice_pub = nullptr;
    ASSERT_EQ(key_cache_find(caches.Public(), "alice", 0, &alice_pub), GPGME_No_Error);
    EXPECT_TRUE(alice_pub->protected_secret);
    engine_key* paired = nullptr;
    ASSERT_EQ(key_cache_find(caches.Secret(), "alice", 1, &paired), GPGME_No_Error);
    EXPECT_EQ(paired, alice_pub);

    const std::string id = DefaultSecretKeyId(caches);
    EXPECT_EQ(id.size(), 8u);
    engine_key* first = nullptr;
    key_cache_rewind(caches.Secret());
    ASSERT_EQ(key_cache_next(caches.Secret(), 1, &first), GPGME_No_Error);
    key_cache_rewind(caches.Secret());
    EXPECT_EQ(id, first->keys[0].keyid.substr(8));
}

TEST_F(KeyCacheBuildTest, ReloadReplacesTheCachesAndExpectsTheFormerCount) {
    ASSERT_TRUE(BuildKeyCache(caches, Progress, &progress, false).ok());
    IniWriteInt("PgpSettings", "nKeys", 7);  // the reload writes the true count first
    progress.clear();
    ASSERT_TRUE(BuildKeyCache(caches, Progress, &progress, true).ok());
    EXPECT_EQ(progress, (std::vector<int>{2, 2}));
    EXPECT_EQ(key_cache_count(caches.Public()), 2);
    EXPECT_EQ(IniRead("PgpSettings", "nKeys", ""), "2");
}

TEST_F(KeyCacheBuildTest, BrokenOptionsFileFailsTheBuildAndSealsNothing) {
    ASSERT_TRUE(BuildKeyCache(caches, nullptr, nullptr, false).ok());
    const auto sealed = VaultBytes();
    struct stat before {};
    ASSERT_EQ(stat(vault("cep.dat.emp").c_str(), &before), 0);
    write_file(app.encrypt_dir() + "/gpg.conf", "charset utf-8\nno-such-option-here\n");

    const KeyCacheBuild build = BuildKeyCache(caches, nullptr, nullptr, true);
    EXPECT_EQ(build.error, GPGME_Conf_InvOption);
    EXPECT_FALSE(build.sealed);
    EXPECT_FALSE(build.ok());
    EXPECT_EQ(VaultBytes(), sealed);
    struct stat after {};
    ASSERT_EQ(stat(vault("cep.dat.emp").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not even replaced by the same bytes
    EXPECT_EQ(IniRead("PgpSettings", "nKeys", ""), "2");
}

TEST_F(FakeKeyCacheBuildTest, KilledListingFailsAndSealsNothing) {
    FakeEngine fake("stdout pub:u:1024:1:0123456789ABCDEF:1:::u:::escaESCA:\ndie\n");
    const auto before = VaultBytes();
    const KeyCacheBuild build = BuildKeyCache(caches, nullptr, nullptr, false);
    EXPECT_EQ(build.error, GPGME_Internal_GPG_Problem);
    EXPECT_FALSE(build.ok());
    EXPECT_FALSE(build.sealed);
    EXPECT_EQ(VaultBytes(), before);
    EXPECT_EQ(IniRead("PgpSettings", "nKeys", ""), "0");  // read, never counted
}
