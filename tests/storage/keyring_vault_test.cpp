// The keyring vault across runs: normal, interrupted, with damaged files
// left behind, and with a vault file of another installation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "crypt_file.h"
#include "key_store_db.h"
#include "keyring_vault.h"
#include "storage_fixture.h"
#include "test_support.h"
#include "vault_lock.h"

extern char** environ;

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

namespace {

const char* const k_working[] = {"pubring.gpg", "secring.gpg", "trustdb.gpg"};
const char* const k_vaults[] = {"cep.dat.emp", "ces.dat.emp", "cet.dat.emp"};

// Ways a file left on disk can be broken: zeroed over its length by an
// interrupted overwrite, cut off, or something else entirely.
std::string zeroed(const std::string& s) { return std::string(s.size(), '\0'); }
std::string cut_off(const std::string& s) { return s.substr(0, s.size() - 1); }
std::string garbage(const std::string&) { return "not a keyring at all, not a container either"; }
std::string (*const k_damages[])(const std::string&) = {zeroed, cut_off, garbage};

// The test home's real keyrings (alice and bob), sealed and stored as a
// clean shut-down leaves them.
class KeyringVaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        storagetest::open_fresh(store_, app_.file("Tessfold.dat"), "k");
        for (const char* w : k_working) keys_[w] = read_file(enc(w));
        ExtractVault(store_);  // a run of its own: no earlier test's failed start-up carries over
    }
    std::string enc(const std::string& name) const { return app_.encrypt_dir() + "/" + name; }
    bool any_on_disk(const char* const (&names)[3]) const {
        for (const char* n : names)
            if (file_exists(enc(n))) return true;
        return false;
    }
    void expect_keys(const std::map<std::string, std::string>& keys) const {
        for (const auto& [name, bytes] : keys) EXPECT_EQ(read_file(enc(name)), bytes) << name;
    }
    // Shut-down: working files destroyed, vault files stored and destroyed.
    void shut_down() {
        DestroyWorkingKeyrings();
        StoreVault(store_);
    }
    // Start-up: vault files from the rows, working files from the vault.
    RestoreReport start_up() {
        ExtractVault(store_);
        return RestoreKeyrings(VaultPassword());
    }
    // The n-th newest set-aside container of a keyring holds exactly bytes.
    bool set_aside_holds(const char* vault, int n, const std::string& bytes) const {
        const std::string name = std::string(vault) + ".bad" + (n > 1 ? "." + std::to_string(n) : "");
        write_file(enc("expected"), bytes);
        const bool holds = ContainerHolds(enc(name), VaultPassword(), enc("expected"));
        std::remove(enc("expected").c_str());
        return holds;
    }
    // Nothing named after a working keyring but the working file itself.
    void expect_no_plain_copies() const {
        for (const std::string& name : testsupport::files_in(app_.encrypt_dir()))
            for (const char* w : k_working)
                EXPECT_FALSE(name.starts_with(w) && name != w) << name;
    }
    void remove_set_aside() const {
        for (const std::string& name : testsupport::files_in(app_.encrypt_dir()))
            if (name.find(".bad") != std::string::npos) std::remove(enc(name).c_str());
    }
    std::string row(const char* vault) {
        return store_.Database()
            .ExecQuery({"select FileData from FileListTable where FileName = ?;", {vault}})
            .GetBlobField(0);
    }
    std::string rows() {
        std::string all;
        for (const char* v : k_vaults) all += row(v);
        return all;
    }
    void seal_and_shut_down() {
        ASSERT_TRUE(SealKeyrings(VaultPassword()).ok());
        shut_down();
        ASSERT_FALSE(any_on_disk(k_working));
    }
    testsupport::TestAppDir app_;
    CKeyStoreDb store_;
    std::map<std::string, std::string> keys_;
};

// The public keyring of a home with one more key than the test home.
std::string pubring_with_one_more_key(const testsupport::TestAppDir& app) {
    testsupport::TempDir home;
    std::filesystem::permissions(home.path(), std::filesystem::perms::owner_all);
    std::filesystem::copy_file(app.encrypt_dir() + "/pubring.gpg", home.file("pubring.gpg"));
    write_file(home.file("key.asc"), testsupport::foreign_public_key("Carol", "carol@example.org"));
    const std::string import = "/usr/bin/gpg1 --homedir " + home.path() + " --batch --no-tty --quiet --import " +
                               home.file("key.asc") + " 2>/dev/null";
    if (std::system(import.c_str()) != 0) throw std::runtime_error("import failed");
    return read_file(home.file("pubring.gpg"));
}

// The trust database the engine makes in a home without one.
std::string fresh_trust_db() {
    testsupport::TempDir home;
    std::filesystem::permissions(home.path(), std::filesystem::perms::owner_all);
    const std::string list = "/usr/bin/gpg1 --homedir " + home.path() + " --batch --no-tty --list-keys 2>/dev/null";
    if (std::system(list.c_str()) != 0) throw std::runtime_error("listing failed");
    return read_file(home.file("trustdb.gpg"));
}

// Another run's hold on the vault lock: an open file of its own.
class OtherRun {
public:
    explicit OtherRun(const std::string& lock) : fd_(open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ == -1 || flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (fd_ != -1) close(fd_);
            throw std::runtime_error("cannot hold " + lock);
        }
    }
    ~OtherRun() { close(fd_); }
    OtherRun(const OtherRun&) = delete;
    OtherRun& operator=(const OtherRun&) = delete;

private:
    int fd_;
};

std::map<std::string, std::string> folder_contents(const std::string& folder) {
    std::map<std::string, std::string> contents;
    for (const std::string& name : testsupport::files_in(folder)) contents[name] = read_file(folder + "/" + name);
    return contents;
}

}  // namespace

TEST_F(KeyringVaultTest, NormalRuns) {
    for (const char* w : k_working) std::remove(enc(w).c_str());
    start_up();  // first run: nothing stored yet
    EXPECT_FALSE(any_on_disk(k_vaults));
    EXPECT_FALSE(any_on_disk(k_working));

    for (const auto& [name, bytes] : keys_) write_file(enc(name), bytes);  // the engine made keys
    for (const char* leftover : {"pubring.bak", "pubring.gpg~", "pubring.tmp", "trustdb.gpg.tmp"})
        write_file(enc(leftover), "old keys");
    const SealReport sealed = SealKeyrings(VaultPassword());
    EXPECT_TRUE(sealed.ok());
    for (const seal_result r : sealed.keyrings) EXPECT_EQ(r, SEAL_OK);
    for (const char* v : k_vaults) EXPECT_TRUE(IsContainer(enc(v))) << v;
    shut_down();
    EXPECT_FALSE(any_on_disk(k_working));
    EXPECT_FALSE(any_on_disk(k_vaults));
    for (const char* leftover : {"pubring.bak", "pubring.gpg~", "pubring.tmp", "trustdb.gpg.tmp"})
        EXPECT_FALSE(file_exists(enc(leftover))) << leftover;
    EXPECT_TRUE(file_exists(enc("gpg.conf")));
    EXPECT_EQ(store_.Database().ExecScalar("select count(*) from FileListTable;"), 3);

    start_up();  // second run
    expect_keys(keys_);
    const std::string more = pubring_with_one_more_key(app_);
    write_file(enc("pubring.gpg"), more);
    seal_and_shut_down();
    start_up();
    EXPECT_EQ(read_file(enc("pubring.gpg")), more);
}

TEST_F(KeyringVaultTest, InterruptedRunKeepsTheNewerFiles) {
    seal_and_shut_down();
    start_up();
    const std::string more = pubring_with_one_more_key(app_);
    write_file(enc("pubring.gpg"), more);
    ASSERT_TRUE(SealKeyrings(VaultPassword()).ok());
    // The run ends without its shut-down: working and vault files stay.
    store_.CloseStore();
    store_.OpenStore(app_.file("Tessfold.dat"), "k");
    // An empty ring holds nothing: the engine made it where a start-up could
    // not restore the keyring, so it must not hide the vault copy.
    write_file(enc("secring.gpg"), "");

    EXPECT_TRUE(start_up().ok());
    EXPECT_EQ(read_file(enc("secring.gpg")), keys_["secring.gpg"]);
    EXPECT_EQ(read_file(enc("pubring.gpg")), more);  // not overwritten
    // The vault file on disk is newer than the row and was not replaced.
    std::remove(enc("pubring.gpg").c_str());
    RestoreKeyrings(VaultPassword());
    EXPECT_EQ(read_file(enc("pubring.gpg")), more);

    // With no copy anywhere (a first run), an empty ring stays in use.
    seal_and_shut_down();
    store_.Database().ExecDML("delete from FileListTable;");
    EXPECT_TRUE(start_up().ok());
    write_file(enc("pubring.gpg"), "");
    EXPECT_TRUE(start_up().ok());
    EXPECT_TRUE(file_exists(enc("pubring.gpg")));
    EXPECT_EQ(read_file(enc("pubring.gpg")), "");
}

TEST_F(KeyringVaultTest, BrokenWorkingFileLeftBehindIsSetAsideSealedAndTheVaultRestored) {
    seal_and_shut_down();
    for (auto damage : k_damages) {
        for (size_t i = 0; i < std::size(k_working); ++i) {
            const char* w = k_working[i];
            SCOPED_TRACE(std::string(w) + " " + damage(keys_[w]).substr(0, 8));
            start_up();
            write_file(enc(w), damage(keys_[w]));  // the run ends abruptly

            const RestoreReport report = start_up();
            EXPECT_TRUE(report.ok());
            EXPECT_TRUE(report.set_aside());
            EXPECT_EQ(report.keyrings[i], RESTORE_SET_ASIDE);
            expect_keys(keys_);
            // Kept, but only sealed: no key stays in clear.
            EXPECT_TRUE(set_aside_holds(k_vaults[i], 1, damage(keys_[w])));
            expect_no_plain_copies();
            // Shut-down neither seals nor stores the broken file.
            shut_down();
            EXPECT_FALSE(any_on_disk(k_working));
            remove_set_aside();
        }
    }
    start_up();
    expect_keys(keys_);
}

TEST_F(KeyringVaultTest, BrokenVaultFileLeftBehindIsMovedAsideAndTheRowUsed) {
    seal_and_shut_down();
    const auto bad = [&](const char* v) { return enc(std::string(v) + ".bad"); };
    for (auto damage : k_damages) {
        // Broken between the destruction of the working files and the store:
        // never stored over the row.
        start_up();
        DestroyWorkingKeyrings();
        for (const char* v : k_vaults) write_file(enc(v), damage(read_file(enc(v))));
        StoreVault(store_);
        for (const char* v : k_vaults) EXPECT_TRUE(file_exists(bad(v))) << v;
        for (const char* v : k_vaults) std::remove(bad(v).c_str());
        // Broken while no run was going: not used by the next start-up.
        for (const char* v : k_vaults) write_file(enc(v), damage(std::string(400, 'x')));
        start_up();
        expect_keys(keys_);
        for (const char* v : k_vaults) EXPECT_TRUE(file_exists(bad(v))) << v;
        shut_down();
        EXPECT_FALSE(any_on_disk(k_working));
        for (const char* v : k_vaults) std::remove(bad(v).c_str());
    }
}

TEST_F(KeyringVaultTest, VaultOfAnotherInstallationIsSetAsideNotUsedAndFewAreKept) {
    for (const char* w : k_working) std::remove(enc(w).c_str());
    for (int round = 1; round <= 7; ++round) {
        const std::string keys = "someone else's keys " + std::to_string(round);
        write_file(enc("plain"), keys);
        ASSERT_EQ(CCryptFile(enc("plain"), enc("cep.dat.emp"), "another vault password").Encrypt(), CRYPT_OK);
        const RestoreReport report = RestoreKeyrings(VaultPassword());
        EXPECT_EQ(report.keyrings[0], RESTORE_LOST);
        EXPECT_FALSE(report.set_aside());
        EXPECT_TRUE(report.ok());
        EXPECT_FALSE(file_exists(enc("pubring.gpg")));
        EXPECT_FALSE(file_exists(enc("cep.dat.emp")));
    }
    // The newest first; only five are kept.
    for (int n = 1; n <= 5; ++n) {
        const std::string name = enc("cep.dat.emp.bad" + (n > 1 ? "." + std::to_string(n) : std::string()));
        CCryptFile(name, enc("plain"), "another vault password").Decrypt();
        EXPECT_EQ(read_file(enc("plain")), "someone else's keys " + std::to_string(8 - n)) << n;
    }
    EXPECT_FALSE(file_exists(enc("cep.dat.emp.bad.6")));
}

// The only copy of a keyring does not open: it is kept aside and the
// keyring starts empty, which is not reported as a copy restored.
TEST_F(KeyringVaultTest, OnlyCopyThatDoesNotOpenIsSetAsideAndReportedLost) {
    seal_and_shut_down();
    const std::string stored = rows();
    for (size_t i = 0; i < std::size(k_vaults); ++i) {
        const char* v = k_vaults[i];
        SCOPED_TRACE(v);
        // The stored row cut in half.
        const std::string whole = row(v);
        write_file(enc("half"), whole.substr(0, whole.size() / 2));
        ASSERT_TRUE(store_.StoreFile(v, enc("half")));
        std::remove(enc("half").c_str());

        const RestoreReport report = start_up();
        EXPECT_TRUE(report.ok());
        EXPECT_FALSE(report.set_aside());
        for (size_t j = 0; j < std::size(k_vaults); ++j)
            EXPECT_EQ(report.keyrings[j], j == i ? RESTORE_LOST : RESTORE_OK) << j;
        EXPECT_FALSE(file_exists(enc(k_working[i])));
        EXPECT_EQ(read_file(enc(std::string(v) + ".bad")), whole.substr(0, whole.size() / 2));
        shut_down();
        remove_set_aside();
        write_file(enc("whole"), whole);
        ASSERT_TRUE(store_.StoreFile(v, enc("whole")));
        std::remove(enc("whole").c_str());
    }
    EXPECT_TRUE(rows() == stored);

    // A broken working file where no copy is stored.
    CKeyStoreDb empty;
    storagetest::open_fresh(empty, app_.file("Empty.dat"), "k");
    ExtractVault(empty);
    write_file(enc("secring.gpg"), cut_off(keys_["secring.gpg"]));
    const RestoreReport report = RestoreKeyrings(VaultPassword());
    EXPECT_EQ(report.keyrings[1], RESTORE_LOST);
    EXPECT_FALSE(report.set_aside());
    EXPECT_FALSE(file_exists(enc("secring.gpg")));
    EXPECT_TRUE(set_aside_holds("ces.dat.emp", 1, cut_off(keys_["secring.gpg"])));
}

TEST_F(KeyringVaultTest, WorkingFileWithoutVaultFileSurvivesShutDown) {
    DestroyWorkingKeyrings();
    expect_keys(keys_);
}

TEST_F(KeyringVaultTest, WorkingFileChangedSinceTheSealIsSealedBeforeItIsDestroyed) {
    ASSERT_TRUE(SealKeyrings(VaultPassword()).ok());
    const std::string more = pubring_with_one_more_key(app_);
    write_file(enc("pubring.gpg"), more);  // the engine changed it; no seal followed
    shut_down();
    EXPECT_FALSE(any_on_disk(k_working));
    start_up();
    EXPECT_EQ(read_file(enc("pubring.gpg")), more);
}

TEST_F(KeyringVaultTest, FailedSealIsReportedAndKeepsBothTheVaultFileAndTheWorkingFile) {
    seal_and_shut_down();
    ASSERT_TRUE(start_up().ok());
    ASSERT_TRUE(SealKeyrings(VaultPassword()).ok());
    const std::string former = read_file(enc("cep.dat.emp"));
    const std::string more = pubring_with_one_more_key(app_);
    write_file(enc("pubring.gpg"), more);
    ASSERT_EQ(chmod(enc("cep.dat.emp").c_str(), 0444), 0);  // cannot be replaced

    const SealReport report = SealKeyrings(VaultPassword());
    EXPECT_FALSE(report.ok());
    EXPECT_EQ(report.keyrings[0], SEAL_FAILED);
    EXPECT_EQ(report.keyrings[1], SEAL_OK);
    EXPECT_EQ(read_file(enc("cep.dat.emp")), former);
    // Shut-down cannot seal it either: the newer working file stays.
    shut_down();
    EXPECT_EQ(read_file(enc("pubring.gpg")), more);
    EXPECT_FALSE(file_exists(enc("secring.gpg")));
    // The next run keeps it, seals it and stores it.
    start_up();
    EXPECT_EQ(read_file(enc("pubring.gpg")), more);
    seal_and_shut_down();
    start_up();
    EXPECT_EQ(read_file(enc("pubring.gpg")), more);
}

// A key the engine keeps but our packet reader rejects is sealed, stored
// and restored like any other.
TEST_F(KeyringVaultTest, KeyWithAnOddSignatureIsKept) {
    const std::string odd_sig = storagetest::signature_with_empty_subpacket();
    seal_and_shut_down();
    start_up();
    write_file(enc("pubring.gpg"), keys_["pubring.gpg"] + odd_sig);
    write_file(enc("secring.gpg"), keys_["secring.gpg"] + odd_sig);
    EXPECT_TRUE(SealKeyrings(VaultPassword()).ok());
    shut_down();
    EXPECT_FALSE(any_on_disk(k_working));

    const RestoreReport report = start_up();
    EXPECT_TRUE(report.ok());
    EXPECT_FALSE(report.set_aside());
    EXPECT_EQ(read_file(enc("pubring.gpg")), keys_["pubring.gpg"] + odd_sig);
    EXPECT_EQ(read_file(enc("secring.gpg")), keys_["secring.gpg"] + odd_sig);
}

// A start-up that cannot write a keyring out leaves the engine to make a
// new ring in its place: that run never stores it over the row and keeps it
// only sealed aside, while the keyrings it did restore are sealed and stored
// as in any run; nothing is left in clear.
TEST_F(KeyringVaultTest, RunWhoseRestoreFailedStoresOnlyTheKeyringsItRestored) {
    const std::string made_in_run = pubring_with_one_more_key(app_).substr(keys_["pubring.gpg"].size());
    const std::string changed_secring = keys_["secring.gpg"] + storagetest::signature_with_empty_subpacket();
    seal_and_shut_down();
    const std::string stored_pubring = row("cep.dat.emp");
    std::filesystem::create_directory(enc("pubring.gpg"));  // cannot be written

    const RestoreReport report = start_up();
    EXPECT_FALSE(report.ok());
    EXPECT_EQ(report.keyrings[0], RESTORE_FAILED);
    EXPECT_EQ(report.keyrings[1], RESTORE_OK);
    std::filesystem::remove(enc("pubring.gpg"));
    // The engine makes a new ring and a key lands in it; the secret keyring changes.
    write_file(enc("pubring.gpg"), made_in_run);
    write_file(enc("secring.gpg"), changed_secring);

    const SealReport sealed = SealKeyrings(VaultPassword());
    EXPECT_FALSE(sealed.ok());
    EXPECT_EQ(sealed.keyrings[0], SEAL_REFUSED);
    EXPECT_EQ(sealed.keyrings[1], SEAL_OK);
    EXPECT_EQ(sealed.keyrings[2], SEAL_OK);
    shut_down();
    EXPECT_FALSE(any_on_disk(k_working));
    expect_no_plain_copies();
    EXPECT_EQ(row("cep.dat.emp"), stored_pubring);
    EXPECT_TRUE(set_aside_holds("cep.dat.emp", 1, made_in_run));

    EXPECT_TRUE(start_up().ok());
    EXPECT_EQ(read_file(enc("pubring.gpg")), keys_["pubring.gpg"]);
    EXPECT_EQ(read_file(enc("secring.gpg")), changed_secring);
    EXPECT_EQ(read_file(enc("trustdb.gpg")), keys_["trustdb.gpg"]);
}

// A run that crashes after its start-up failed leaves the engine's new ring
// behind (with whatever the user added), and the start-up before it had
// crashed too. The next start-up must not take that ring for a keyring of
// ours: it is set aside and the stored keyring restored.
TEST_F(KeyringVaultTest, CrashAfterAFailedStartUpLosesNoStoredKeyring) {
    const struct {
        size_t index;
        std::string engine_ring;
    } cases[] = {
        {0, pubring_with_one_more_key(app_).substr(keys_["pubring.gpg"].size())},
        {2, fresh_trust_db()},
    };
    seal_and_shut_down();
    const std::string stored = rows();
    for (const auto& c : cases) {
        const std::string working = enc(k_working[c.index]);
        SCOPED_TRACE(k_working[c.index]);
        ASSERT_TRUE(start_up().ok());  // a run that ends abruptly
        std::remove(working.c_str());
        std::filesystem::create_directory(working);  // cannot be written
        EXPECT_EQ(start_up().keyrings[c.index], RESTORE_FAILED);
        std::filesystem::remove(working);
        write_file(working, c.engine_ring);  // and that run ends abruptly too

        const RestoreReport report = start_up();
        EXPECT_TRUE(report.ok());
        EXPECT_EQ(report.keyrings[c.index], RESTORE_SET_ASIDE);
        expect_keys(keys_);
        EXPECT_TRUE(set_aside_holds(k_vaults[c.index], 1, c.engine_ring));
        shut_down();
        EXPECT_FALSE(any_on_disk(k_working));
        EXPECT_TRUE(rows() == stored);
        remove_set_aside();
    }
}

// Without the mark of a run in progress the working files are not trusted
// after a crash. An empty folder in the marker's place is replaced; anything
// else there is never removed nor taken for the marker: the start-up says it
// cannot mark its run, the run still seals and stores its keyrings, and
// after a crash the working files it left are not trusted.
TEST_F(KeyringVaultTest, FolderInTheMarkersPlace) {
    seal_and_shut_down();
    std::filesystem::create_directory(enc("vault.open"));
    RestoreReport report = start_up();
    EXPECT_TRUE(report.ok());
    EXPECT_TRUE(report.marker_replaced);
    EXPECT_TRUE(std::filesystem::is_regular_file(enc("vault.open")));
    seal_and_shut_down();
    EXPECT_FALSE(std::filesystem::exists(enc("vault.open")));

    std::filesystem::create_directory(enc("vault.open"));
    write_file(enc("vault.open/note"), "the user's");
    report = start_up();
    EXPECT_FALSE(report.ok());
    EXPECT_FALSE(report.marked);
    EXPECT_FALSE(report.marker_replaced);
    for (const restore_result r : report.keyrings) EXPECT_EQ(r, RESTORE_OK);
    expect_keys(keys_);
    const std::string more = pubring_with_one_more_key(app_);
    write_file(enc("pubring.gpg"), more);
    seal_and_shut_down();
    EXPECT_EQ(read_file(enc("vault.open/note")), "the user's");

    // A crash in an unmarked run: its changed keyring is set aside sealed,
    // not kept as the newer one.
    report = start_up();
    EXPECT_EQ(read_file(enc("pubring.gpg")), more);
    write_file(enc("pubring.gpg"), keys_["pubring.gpg"]);
    report = start_up();
    EXPECT_EQ(report.keyrings[0], RESTORE_SET_ASIDE);
    EXPECT_TRUE(set_aside_holds("cep.dat.emp", 1, keys_["pubring.gpg"]));
    EXPECT_EQ(read_file(enc("pubring.gpg")), more);
    EXPECT_EQ(read_file(enc("vault.open/note")), "the user's");

    std::filesystem::remove_all(enc("vault.open"));
    remove_set_aside();
    EXPECT_TRUE(start_up().ok());
    EXPECT_EQ(read_file(enc("pubring.gpg")), more);
}

TEST_F(KeyringVaultTest, WorkingFileThatIsNotWholeIsNotSealed) {
    ASSERT_TRUE(SealKeyrings(VaultPassword()).ok());
    const std::string former = read_file(enc("ces.dat.emp"));
    for (auto damage : k_damages) {
        write_file(enc("secring.gpg"), damage(keys_["secring.gpg"]));
        const SealReport report = SealKeyrings(VaultPassword());
        EXPECT_EQ(report.keyrings[1], SEAL_NOT_WHOLE);
        EXPECT_FALSE(report.ok());
        EXPECT_EQ(read_file(enc("ces.dat.emp")), former);
    }
    // A public keyring in the secret keyring's place is not whole either.
    write_file(enc("secring.gpg"), keys_["pubring.gpg"]);
    EXPECT_EQ(SealKeyrings(VaultPassword()).keyrings[1], SEAL_NOT_WHOLE);
}

// While another run holds the keyrings a second start-up says so and
// changes nothing, nor do its seal, destruction and store; once that run
// has ended the next start-up finds its newer keyrings.
TEST_F(KeyringVaultTest, SecondRunOnTheFolderChangesNothing) {
    seal_and_shut_down();
    ASSERT_TRUE(start_up().ok());
    const std::string more = pubring_with_one_more_key(app_);
    write_file(enc("pubring.gpg"), more);  // the other run's new key
    const std::string stored = rows();
    {
        ReleaseVaultLock();
        const OtherRun other(enc("vault.lock"));
        const auto before = folder_contents(app_.encrypt_dir());

        EXPECT_FALSE(ExtractVault(store_));
        const RestoreReport report = RestoreKeyrings(VaultPassword());
        EXPECT_TRUE(report.in_use);
        EXPECT_FALSE(report.ok());
        const SealReport sealed = SealKeyrings(VaultPassword());
        for (const seal_result r : sealed.keyrings) EXPECT_EQ(r, SEAL_IN_USE);
        EXPECT_FALSE(sealed.ok());
        DestroyWorkingKeyrings();
        EXPECT_FALSE(StoreVault(store_));

        EXPECT_EQ(folder_contents(app_.encrypt_dir()), before);
        EXPECT_EQ(rows(), stored);
    }
    const RestoreReport report = start_up();
    EXPECT_TRUE(report.ok());
    EXPECT_FALSE(report.in_use);
    EXPECT_EQ(read_file(enc("pubring.gpg")), more);
    seal_and_shut_down();
    EXPECT_TRUE(start_up().ok());
    EXPECT_EQ(read_file(enc("pubring.gpg")), more);
}

// The engine's lock files of the keyrings found by a start-up that holds
// them were left by a killed engine and go, even naming a live process;
// links, folders and other files stay. A start-up that does not hold the
// keyrings removes none.
TEST_F(KeyringVaultTest, StartUpRemovesTheEnginesStaleLocks) {
    seal_and_shut_down();
    char live_pid[16];
    std::snprintf(live_pid, sizeof live_pid, "%10d\n", static_cast<int>(getpid()));
    const std::string live = live_pid + std::string("host\n");
    const char* const stale[] = {"pubring.gpg.lock", "secring.gpg.lock", "trustdb.gpg.lock", ".#lk0x5621.host.77"};
    testsupport::TempDir elsewhere;
    write_file(elsewhere.file("target"), live);
    for (const char* name : stale) write_file(enc(name), live);
    std::filesystem::create_directory(enc(".#lkfolder"));
    std::filesystem::create_symlink(elsewhere.file("target"), enc(".#lklink"));
    write_file(enc("random_seed.lock.note"), live);
    {
        ReleaseVaultLock();
        const OtherRun other(enc("vault.lock"));
        EXPECT_TRUE(RestoreKeyrings(VaultPassword()).in_use);
        for (const char* name : stale) EXPECT_TRUE(file_exists(enc(name))) << name;
    }
    ASSERT_TRUE(start_up().ok());
    for (const char* name : stale) EXPECT_FALSE(file_exists(enc(name))) << name;
    EXPECT_TRUE(std::filesystem::is_directory(enc(".#lkfolder")));
    EXPECT_TRUE(std::filesystem::is_symlink(enc(".#lklink")));
    EXPECT_EQ(read_file(elsewhere.file("target")), live);
    EXPECT_EQ(read_file(enc("random_seed.lock.note")), live);
    expect_keys(keys_);
}

// The lock file is the owner's alone, and a program started during the run
// (the engine) does not keep the lock once the run has shut down.
TEST_F(KeyringVaultTest, LockIsLetGoAtShutDownEvenWhileAChildRuns) {
    ASSERT_TRUE(start_up().ok());
    struct stat st;
    ASSERT_EQ(lstat(enc("vault.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_THROW(OtherRun{enc("vault.lock")}, std::runtime_error);

    char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("60"), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ), 0);
    seal_and_shut_down();
    EXPECT_NO_THROW(OtherRun{enc("vault.lock")});
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// A lock file that is a link elsewhere is not followed: the start-up
// changes nothing and reports the keyrings in use.
TEST_F(KeyringVaultTest, LinkedLockFileIsNotFollowed) {
    seal_and_shut_down();
    write_file(app_.file("elsewhere"), "not ours");
    std::filesystem::remove(enc("vault.lock"));
    std::filesystem::create_symlink(app_.file("elsewhere"), enc("vault.lock"));
    const RestoreReport report = start_up();
    EXPECT_TRUE(report.in_use);
    EXPECT_FALSE(any_on_disk(k_working));
    EXPECT_EQ(read_file(app_.file("elsewhere")), "not ours");
}
