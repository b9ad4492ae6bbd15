// The keyring vault across runs: normal, interrupted, and with a vault file
// of another installation.
#include <gtest/gtest.h>

#include "crypt_file.h"
#include "key_store_db.h"
#include "keyring_vault.h"
#include "storage_fixture.h"
#include "test_support.h"

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

namespace {

const char* const k_working[] = {"pubring.gpg", "secring.gpg", "trustdb.gpg"};
const char* const k_vaults[] = {"cep.dat.emp", "ces.dat.emp", "cet.dat.emp"};

class KeyringVaultTest : public ::testing::Test {
protected:
    void SetUp() override { storagetest::open_fresh(store_, app_.file("Tessfold.dat"), "k"); }
    std::string enc(const std::string& name) const { return app_.encrypt_dir() + "/" + name; }
    void write_keyrings(const std::string& tag) {
        for (const char* w : k_working) write_file(enc(w), tag + " " + w);
    }
    bool any_on_disk(const char* const (&names)[3]) const {
        for (const char* n : names)
            if (file_exists(enc(n))) return true;
        return false;
    }
    // Shut-down: working files destroyed, vault files stored and destroyed.
    void shut_down() {
        DestroyWorkingKeyrings();
        StoreVault(store_);
    }
    // Start-up: vault files from the rows, working files from the vault.
    void start_up() {
        ExtractVault(store_);
        RestoreKeyrings(VaultPassword());
    }

    testsupport::TestAppDir app_{testsupport::Engine::Fake, false};
    CKeyStoreDb store_;
};

}  // namespace

TEST_F(KeyringVaultTest, NormalRuns) {
    start_up();  // first run: nothing stored yet
    EXPECT_FALSE(any_on_disk(k_vaults));
    EXPECT_FALSE(any_on_disk(k_working));

    write_keyrings("first");  // the engine made keys
    for (const char* leftover : {"pubring.bak", "pubring.gpg~", "pubring.tmp", "trustdb.gpg.tmp"})
        write_file(enc(leftover), "old keys");
    SealKeyrings(VaultPassword());
    for (const char* v : k_vaults) EXPECT_TRUE(IsContainer(enc(v))) << v;
    shut_down();
    EXPECT_FALSE(any_on_disk(k_working));
    EXPECT_FALSE(any_on_disk(k_vaults));
    for (const char* leftover : {"pubring.bak", "pubring.gpg~", "pubring.tmp", "trustdb.gpg.tmp"})
        EXPECT_FALSE(file_exists(enc(leftover))) << leftover;
    EXPECT_TRUE(file_exists(enc("gpg.conf")));
    EXPECT_EQ(store_.Database().ExecScalar("select count(*) from FileListTable;"), 3);

    start_up();  // second run
    for (const char* w : k_working) EXPECT_EQ(read_file(enc(w)), std::string("first ") + w);
    write_file(enc("pubring.gpg"), "second pubring.gpg");
    SealKeyrings(VaultPassword());
    shut_down();
    start_up();
    EXPECT_EQ(read_file(enc("pubring.gpg")), "second pubring.gpg");
}

TEST_F(KeyringVaultTest, InterruptedRunKeepsTheNewerFiles) {
    write_keyrings("stored");
    SealKeyrings(VaultPassword());
    shut_down();
    start_up();
    write_file(enc("pubring.gpg"), "changed");
    SealKeyrings(VaultPassword());
    // The run ends without its shut-down: working and vault files stay.
    store_.CloseStore();
    store_.OpenStore(app_.file("Tessfold.dat"), "k");
    write_file(enc("secring.gpg"), "working file left behind");

    start_up();
    EXPECT_EQ(read_file(enc("secring.gpg")), "working file left behind");  // not overwritten
    EXPECT_EQ(read_file(enc("pubring.gpg")), "changed");
    // The vault file on disk is newer than the row and was not replaced.
    DestroyWorkingKeyrings();
    RestoreKeyrings(VaultPassword());
    EXPECT_EQ(read_file(enc("pubring.gpg")), "changed");
}

TEST_F(KeyringVaultTest, VaultOfAnotherInstallationIsMovedAsideNotUsed) {
    for (int round = 0; round < 2; ++round) {
        write_file(enc("plain"), "someone else's keys");
        ASSERT_EQ(CCryptFile(enc("plain"), enc("cep.dat.emp"), "another vault password").Encrypt(), CRYPT_OK);
        RestoreKeyrings(VaultPassword());
        EXPECT_FALSE(file_exists(enc("pubring.gpg")));
        EXPECT_FALSE(file_exists(enc("cep.dat.emp")));
    }
    EXPECT_TRUE(PasswordMatches(enc("cep.dat.emp.bad"), "another vault password"));
    EXPECT_TRUE(PasswordMatches(enc("cep.dat.emp.bad.2"), "another vault password"));
}

TEST_F(KeyringVaultTest, WorkingFileWithoutVaultFileSurvivesShutDown) {
    write_file(enc("secring.gpg"), "never sealed");
    DestroyWorkingKeyrings();
    EXPECT_EQ(read_file(enc("secring.gpg")), "never sealed");
}

TEST_F(KeyringVaultTest, FailedSealKeepsTheFormerVaultFile) {
    write_keyrings("good");
    SealKeyrings(VaultPassword());
    const std::string former = read_file(enc("cep.dat.emp"));
    // A working file that is itself a container cannot be sealed.
    ASSERT_EQ(CCryptFile(enc("secring.gpg"), enc("sealed"), "x").Encrypt(), CRYPT_OK);
    std::rename(enc("sealed").c_str(), enc("pubring.gpg").c_str());
    SealKeyrings(VaultPassword());
    EXPECT_EQ(read_file(enc("cep.dat.emp")), former);
}
