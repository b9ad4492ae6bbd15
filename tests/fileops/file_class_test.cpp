// File classes of messages and keys made by the real engine, and of files
// the engine never made.
#include "file_class.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "rich_keys.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::run_gpg1;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

const std::string kText = "A line of text for the engine.\nAnd a second one.\n";

// One set of engine outputs for the whole suite: gpg1 runs are the slow part.
class FileClassTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app_ = new testsupport::TestAppDir(testsupport::Engine::Real);
        dir_ = new TempDir;
        const std::string home = app_->encrypt_dir();
        const auto make = [&](const std::string& name, std::vector<std::string> words) {
            std::string out;
            words.insert(words.begin(), {"--batch", "--yes", "--always-trust"});
            ASSERT_EQ(run_gpg1(home, words, kText, &out), 0) << name;
            write_file(dir_->file(name), out);
        };
        const std::string bob = testsupport::bob.email;
        make("enc.asc", {"-a", "-e", "-r", bob});
        make("enc.bin", {"-e", "-r", bob});
        make("sym.asc", {"-a", "--passphrase", "pw", "-c"});
        make("sym.bin", {"--passphrase", "pw", "-c"});
        make("signed.asc", {"-a", "-z", "0", "-u", bob, "-s"});
        make("signed.bin", {"-z", "0", "-u", bob, "-s"});
        make("signed-zip.asc", {"-a", "-u", bob, "-s"});
        make("signed-zip.bin", {"-u", bob, "-s"});
        make("clear.asc", {"-u", bob, "--clearsign"});
        make("detached.asc", {"-a", "-u", bob, "--detach-sign"});
        make("detached.bin", {"-u", bob, "--detach-sign"});
        make("pub.asc", {"-a", "--export", bob});
        make("pub.bin", {"--export", bob});
        make("sec.asc", {"-a", "--export-secret-keys", bob});
        make("sec.bin", {"--export-secret-keys", bob});
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete app_;
    }
    static std::string file(const std::string& name) { return dir_->file(name); }

    static testsupport::TestAppDir* app_;
    static TempDir* dir_;
};
testsupport::TestAppDir* FileClassTest::app_ = nullptr;
TempDir* FileClassTest::dir_ = nullptr;

TEST_F(FileClassTest, EngineOutputsClassifyByTheirPackets) {
    // A signature packet counts as clear-signed only under a clear-signed
    // armor header; every other signed file shows as "SIGNED-DETACH". A
    // compressed packet is not opened: what it hides decides nothing.
    const std::map<std::string, std::string> expected{
        {"enc.asc", "ENCRYPTED"},         {"enc.bin", "ENCRYPTED"},
        {"sym.asc", "SYMKEYENC"},         {"sym.bin", "SYMKEYENC"},
        {"signed.asc", "SIGNED-DETACH"},  {"signed.bin", "SIGNED-DETACH"},
        {"signed-zip.asc", "ENCRYPTED"},  {"signed-zip.bin", "UNKNOWN"},
        {"clear.asc", "SIGNED"},          {"detached.asc", "SIGNED-DETACH"},
        {"detached.bin", "SIGNED-DETACH"}, {"pub.asc", "PUBKEY"},
        {"pub.bin", "PUBKEY"},            {"sec.asc", "SECKEY"},
        {"sec.bin", "SECKEY"},
    };
    for (const auto& [name, file_class] : expected) {
        const std::string before = read_file(file(name));
        EXPECT_EQ(ClassifyFile(file(name)), file_class) << name;
        EXPECT_EQ(read_file(file(name)), before) << name;
    }
}

TEST_F(FileClassTest, ArmorHeaderLinesClassifyTheFirstLine) {
    const std::map<std::string, std::string> expected{
        {"enc.asc", "ENCRYPTED"},   {"signed.asc", "ENCRYPTED"},  {"clear.asc", "SIGNED-CLEAR"},
        {"detached.asc", "SIGNED-DETACH"}, {"pub.asc", "PUBKEY"}, {"sec.asc", "SECKEY"},
        {"enc.bin", "UNKNOWN"},     {"sec.bin", "UNKNOWN"},
    };
    for (const auto& [name, file_class] : expected) EXPECT_EQ(ClassifyFirstLine(file(name)), file_class) << name;

    TempDir dir;
    const std::pair<std::string, std::string> lines[] = {
        {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n", "SECKEY"},
        {"-----BEGIN PGP ARMORED FILE-----\n", "UNKNOWN"},
        {" -----BEGIN PGP MESSAGE-----\n", "UNKNOWN"},
        {"\n-----BEGIN PGP MESSAGE-----\n", "UNKNOWN"},
        // Only the first 767 bytes of the line are looked at.
        {"-----" + std::string(762, 'x') + "BEGIN PGP PUBLIC KEY\n", "UNKNOWN"},
        {"-----" + std::string(742, 'x') + "BEGIN PGP PUBLIC KEY\n", "PUBKEY"},
        {"", "UNKNOWN"},
    };
    for (const auto& [line, file_class] : lines) {
        write_file(dir.file("f"), line);
        EXPECT_EQ(ClassifyFirstLine(dir.file("f")), file_class) << line.substr(0, 40);
    }
    EXPECT_EQ(ClassifyFirstLine(dir.file("missing")), "UNKNOWN");
    EXPECT_EQ(ClassifyFirstLine(dir.path()), "UNKNOWN");
}

TEST_F(FileClassTest, ABlankLineBeforeTheArmorLeavesThePacketsToDecide) {
    TempDir dir;
    write_file(dir.file("enc"), "\n" + read_file(file("enc.asc")));
    EXPECT_EQ(ClassifyFile(dir.file("enc")), "ENCRYPTED");
    write_file(dir.file("clear"), "\r\n\n" + read_file(file("clear.asc")));
    EXPECT_EQ(ClassifyFile(dir.file("clear")), "SIGNED-DETACH");
    // Armor that holds no deciding packet, and a first line that decides nothing.
    write_file(dir.file("empty-armor"), "\n-----BEGIN PGP MESSAGE-----\n\n-----END PGP MESSAGE-----\n");
    EXPECT_EQ(ClassifyFile(dir.file("empty-armor")), "UNKNOWN");
}

TEST_F(FileClassTest, DamagedAndOddFiles) {
    TempDir dir;
    const std::string enc = read_file(file("enc.bin"));
    // Cut inside the first packet: the reader stops, the first line decides.
    write_file(dir.file("cut.gpg"), enc.substr(0, 6));
    EXPECT_EQ(ClassifyFile(dir.file("cut.gpg")), "UNKNOWN");
    // Not OpenPGP at all.
    write_file(dir.file("text.txt"), kText);
    EXPECT_EQ(ClassifyFile(dir.file("text.txt")), "UNKNOWN");
    write_file(dir.file("empty"), "");
    EXPECT_EQ(ClassifyFile(dir.file("empty")), "UNKNOWN");
    // Nothing to open: the empty class.
    EXPECT_EQ(ClassifyFile(""), "");
    EXPECT_EQ(ClassifyFile(dir.file("missing")), "");
    EXPECT_EQ(ClassifyFile(dir.path()), "");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(ClassifyFile(dir.file("fifo")), "");
    EXPECT_EQ(ClassifyFirstLine(dir.file("fifo")), "UNKNOWN");
}

TEST_F(FileClassTest, LargeFilesAreParsedOnlyWithAnOpenPgpName) {
    // A public key at the start of a sparse 40 MB file: parsed, it reads as a key.
    TempDir dir;
    const std::string key = read_file(file("pub.bin"));
    for (const char* name : {"big", "big.gpg", "big.sig.txt", "big.pgp", "big.asc", "exact"}) {
        write_file(dir.file(name), key);
        ASSERT_EQ(truncate(dir.file(name).c_str(), std::string(name) == "exact" ? kLargeFileSize : 40000000), 0);
    }
    EXPECT_EQ(ClassifyFile(dir.file("big")), "UNKNOWN");
    EXPECT_EQ(ClassifyFile(dir.file("exact")), "UNKNOWN");
    for (const char* name : {"big.gpg", "big.sig.txt", "big.pgp", "big.asc"})
        EXPECT_EQ(ClassifyFile(dir.file(name)), "PUBKEY") << name;
    // One byte less is an ordinary file.
    ASSERT_EQ(truncate(dir.file("exact").c_str(), kLargeFileSize - 1), 0);
    EXPECT_EQ(ClassifyFile(dir.file("exact")), "PUBKEY");
    // The folder's name does not count.
    fs::create_directory(dir.file("keys.gpg"));
    write_file(dir.file("keys.gpg/big"), key);
    ASSERT_EQ(truncate(dir.file("keys.gpg/big").c_str(), 40000000), 0);
    EXPECT_EQ(ClassifyFile(dir.file("keys.gpg/big")), "UNKNOWN");
}

// A sysfs tree with one disk and its partition, the way the kernel links
// them: dev/block/<major>:<minor> points into devices/.../block/<disk>.
class FakeSysfs {
public:
    void Disk(dev_t disk, dev_t partition, const char* removable) {
        const std::string name = "sd" + std::to_string(major(disk)) + "x" + std::to_string(minor(disk));
        const std::string disk_dir = root_.path() + "/devices/pci0000:00/usb1/1-1/host6/block/" + name;
        fs::create_directories(disk_dir + "/" + name + "1");
        fs::create_directories(root_.path() + "/dev/block");
        // The USB port above has a flag of its own that must not be read.
        write_file(root_.path() + "/devices/pci0000:00/usb1/1-1/removable", "removable\n");
        if (removable) write_file(disk_dir + "/removable", removable);
        fs::create_symlink(disk_dir, root_.path() + "/dev/block/" + Number(disk));
        fs::create_symlink(disk_dir + "/" + name + "1", root_.path() + "/dev/block/" + Number(partition));
    }
    std::string path() const { return root_.path(); }

private:
    static std::string Number(dev_t d) { return std::to_string(major(d)) + ":" + std::to_string(minor(d)); }
    TempDir root_;
};

TEST(RemovableDevice, FollowsThePartitionUpToItsDisk) {
    FakeSysfs sysfs;
    sysfs.Disk(makedev(8, 16), makedev(8, 17), "1\n");
    sysfs.Disk(makedev(8, 0), makedev(8, 1), "0\n");
    sysfs.Disk(makedev(259, 0), makedev(259, 1), nullptr);
    const std::pair<dev_t, bool> cases[] = {
        {makedev(8, 16), true},  {makedev(8, 17), true},   {makedev(8, 0), false}, {makedev(8, 1), false},
        {makedev(259, 1), false}, {makedev(8, 32), false}, {makedev(0, 42), false},
    };
    for (const auto& [dev, removable] : cases)
        EXPECT_EQ(IsRemovableDevice(dev, sysfs.path()), removable) << major(dev) << ":" << minor(dev);
    EXPECT_FALSE(IsRemovableDevice(makedev(8, 17), "/nonexistent-sysfs"));
}

TEST_F(FileClassTest, OnARemovableDriveOnlyTheFirstLineCounts) {
    struct stat st;
    ASSERT_EQ(stat(file("enc.bin").c_str(), &st), 0);
    FakeSysfs sysfs;
    sysfs.Disk(makedev(major(st.st_dev), minor(st.st_dev) + 1000), st.st_dev, "1\n");
    EXPECT_EQ(ClassifyFile(file("enc.bin"), sysfs.path()), "UNKNOWN");
    EXPECT_EQ(ClassifyFile(file("enc.asc"), sysfs.path()), "ENCRYPTED");
    EXPECT_EQ(ClassifyFile(file("clear.asc"), sysfs.path()), "SIGNED-CLEAR");
    // The same file on a fixed disk is parsed.
    EXPECT_EQ(ClassifyFile(file("enc.bin"), "/nonexistent-sysfs"), "ENCRYPTED");
}

TEST(FileClassText, EachClassHasItsText) {
    const std::pair<const char*, const char*> cases[] = {
        {"ENCRYPTED", "公钥加密"}, {"SYMKEYENC", "密码加密"}, {"SIGNED", "已签名"},
        {"SIGNED-DETACH", "分离签名"}, {"PUBKEY", "公钥"}, {"SECKEY", "私钥"},
        {"SIGNED-CLEAR", "未知"}, {"UNKNOWN", "未知"}, {"", "未知"}, {"encrypted", "未知"},
    };
    for (const auto& [file_class, text] : cases) EXPECT_EQ(FileClassText(file_class), text) << file_class;
}

}  // namespace
