// The password container, checked against the openssl command's AES-128
// and MD5.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "crypt_file.h"
#include "storage_fixture.h"
#include "test_support.h"

using storagetest::openssl_aes_ecb;
using storagetest::openssl_md5;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// A password and its bytes in the legacy Chinese code page.
struct password_case {
    // The password as the caller passes it, in UTF-8.
    const char* text;
    // The bytes the container key is derived from, which openssl_md5 is given directly.
    const char* bytes;
};
const password_case k_passwords[] = {
    {"secret", "secret"},
    {"密码", "\xc3\xdc\xc2\xeb"},
};

// Deterministic test data: byte i is (i*131+7) mod 251, so i=0 gives 7 and i=1 gives 138. No byte
// is ever above 250, and runs do not repeat on 16-byte block boundaries.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
    return s;
}

// Pads with zeros to the next multiple of 16, the AES block size. For example, 17 becomes 32, 16
// stays 16 and 0 stays 0.
std::string zero_filled(std::string s) {
    s.resize((s.size() + 15) / 16 * 16, '\0');
    return s;
}

// Reads the four bytes at `at` as a little-endian unsigned value; bytes 1,0,0,0 give 1.
uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}

// The inverse of le32: the low byte is written first.
std::string le32_bytes(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

// A container made without our code: openssl encrypts a header claiming
// `claimed` bytes and the body.
std::string foreign_container(const std::string& password_bytes, const std::string& plain, uint32_t claimed) {
    // The layout built here is 16 magic bytes, then md5 of the key, then the 320-byte header, then
    // the zero-padded body. That is 352 bytes before the body, and an empty plain adds no body at
    // all.
    const std::string key = openssl_md5(password_bytes);
    std::string header(320, '\0');
    header.replace(12, 4, le32_bytes(claimed));
    return std::string(k_container_magic, 16) + openssl_md5(key) + openssl_aes_ecb(key, header) +
           (plain.empty() ? std::string() : openssl_aes_ecb(key, zero_filled(plain)));
}

// Every file a test names lives in its own temporary directory, so counting directory entries
// shows exactly what the code under test left behind.
class CryptFileTest : public ::testing::Test {
protected:
    std::string f(const char* name) const { return dir_.file(name); }
    testsupport::TempDir dir_;
};

}  // namespace

TEST_F(CryptFileTest, ContainerMatchesTheOpensslCipher) {
    for (const auto& pw : k_passwords) {
        // The sizes cover the empty file, one byte, one byte short of a block, exactly one block,
        // and larger sizes on either side of 10240 bytes.
        for (size_t size : {0, 1, 15, 16, 10240, 10241, 700001}) {
            SCOPED_TRACE(std::string(pw.text) + " " + std::to_string(size));
            const std::string plain = pattern(size);
            write_file(f("plain"), plain);
            ASSERT_EQ(CCryptFile(f("plain"), f("sealed"), pw.text).Encrypt(), CRYPT_OK);
            const std::string sealed = read_file(f("sealed"));
            const std::string key = openssl_md5(pw.bytes);
            // The container is the 352-byte prefix plus the plain size rounded up to 16. For
            // example, 15 bytes give 368 and 0 bytes give 352.
            ASSERT_EQ(sealed.size(), 352 + zero_filled(plain).size());
            EXPECT_EQ(sealed.substr(0, 16), "tHiSenCrYptfIlE*");
            EXPECT_EQ(sealed.substr(16, 16), openssl_md5(key));
            // The third argument, true, runs the cipher the other way, recovering the header from
            // the container's bytes 32 to 351.
            const std::string header = openssl_aes_ecb(key, sealed.substr(32, 320), true);
            struct stat st;
            ASSERT_EQ(stat(f("plain").c_str(), &st), 0);
            // Offset 4 holds the source's modification time in seconds, cut to 32 bits, and offset
            // 12 holds the plain size.
            EXPECT_EQ(le32(header, 4), static_cast<uint32_t>(st.st_mtime));
            EXPECT_EQ(le32(header, 12), size);
            // Everything from offset 17 to the end of the 320-byte header, 303 bytes, must be
            // zero.
            EXPECT_EQ(header.substr(17), std::string(303, '\0'));
            // An empty source has no body, so there is nothing after byte 352 to compare.
            if (size) {
                EXPECT_EQ(sealed.substr(352), openssl_aes_ecb(key, zero_filled(plain)));
            }

            ASSERT_EQ(CCryptFile(f("sealed"), f("opened"), pw.text).Decrypt(), CRYPT_OK);
            EXPECT_EQ(read_file(f("opened")), plain);
        }
    }
}

TEST_F(CryptFileTest, OpensContainersMadeElsewhere) {
    for (const auto& pw : k_passwords) {
        const std::string plain = pattern(30000);
        write_file(f("foreign"), foreign_container(pw.bytes, plain, 30000));
        EXPECT_TRUE(IsContainer(f("foreign")));
        // foreign_container stores md5 of the key as the second 16 bytes, so this shows the
        // password check agrees with that layout and not only with our own writer.
        EXPECT_TRUE(PasswordMatches(f("foreign"), pw.text));
        EXPECT_FALSE(PasswordMatches(f("foreign"), "other"));
        ASSERT_EQ(CCryptFile(f("foreign"), f("opened"), pw.text).Decrypt(), CRYPT_OK);
        EXPECT_EQ(read_file(f("opened")), plain);
    }
}

// The containers must be byte-for-byte equal: with the same times, data and password, nothing in
// the output varies between runs.
TEST_F(CryptFileTest, SameFileSamePasswordSameContainer) {
    write_file(f("plain"), pattern(5000));
    // The header keeps the file's times, and reading it may move its access
    // time to the next second: both runs see the same times.
    const auto same_times = [&] {
        // Both the access time and the modification time are set to the same fixed second before
        // each run.
        const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, f("plain").c_str(), times, 0), 0);
    };
    same_times();
    ASSERT_EQ(CCryptFile(f("plain"), f("a"), "pw").Encrypt(), CRYPT_OK);
    same_times();
    ASSERT_EQ(CCryptFile(f("plain"), f("b"), "pw").Encrypt(), CRYPT_OK);
    EXPECT_EQ(read_file(f("a")), read_file(f("b")));
}

TEST_F(CryptFileTest, FailuresLeaveAnExistingDestinationAlone) {
    write_file(f("plain"), pattern(100));
    ASSERT_EQ(CCryptFile(f("plain"), f("sealed"), "pw").Encrypt(), CRYPT_OK);
    // 16 magic bytes plus 335 give 351 bytes, one short of the 352-byte prefix, so the file counts
    // as not a container rather than as damaged.
    write_file(f("short magic"), std::string(k_container_magic, 16) + std::string(335, 'x'));
    const std::string sealed = read_file(f("sealed"));
    write_file(f("cut off"), sealed.substr(0, sealed.size() - 16));
    write_file(f("grown"), sealed + std::string(16, 'x'));
    // The header claims 5000 bytes but the body holds 100 bytes padded to 112. With 0x80000000 the
    // size is negative when read as a signed 32-bit value.
    write_file(f("forged"), foreign_container("pw", pattern(100), 5000));
    write_file(f("negative"), foreign_container("pw", pattern(100), 0x80000000u));

    const struct {
        const char* name;
        bool encrypt;
        const char* source;
        const char* password;
        int result;
    } cases[] = {
        {"encrypt missing source", true, "nothing", "pw", CRYPT_NO_SOURCE},
        {"encrypt a folder", true, ".", "pw", CRYPT_NO_SOURCE},
        {"encrypt a container, other password", true, "sealed", "other", CRYPT_WRONG_PASSWORD},
        {"encrypt a container, its password", true, "sealed", "pw", CRYPT_ALREADY_CONTAINER},
        {"decrypt missing source", false, "nothing", "pw", CRYPT_NO_SOURCE},
        {"decrypt wrong password", false, "sealed", "other", CRYPT_WRONG_PASSWORD},
        {"decrypt plain file", false, "plain", "pw", CRYPT_NOT_CONTAINER},
        {"decrypt 351 bytes with the magic", false, "short magic", "pw", CRYPT_NOT_CONTAINER},
        {"decrypt cut off", false, "cut off", "pw", CRYPT_DAMAGED},
        {"decrypt grown", false, "grown", "pw", CRYPT_DAMAGED},
        {"decrypt forged size", false, "forged", "pw", CRYPT_DAMAGED},
        {"decrypt negative size", false, "negative", "pw", CRYPT_DAMAGED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The destination is rewritten before every case, so each case checks that its own failure
        // left it untouched.
        write_file(f("dest"), "keep me");
        CCryptFile file(f(c.source), f("dest"), c.password);
        EXPECT_EQ(c.encrypt ? file.Encrypt() : file.Decrypt(), c.result);
        EXPECT_EQ(read_file(f("dest")), "keep me");
        // The check before trusting a container finds the same fault.
        if (!c.encrypt) {
            // CheckContainer must report the same result code as Decrypt for every failing source,
            // without writing anything.
            EXPECT_EQ(CheckContainer(f(c.source), c.password), c.result);
        }
    }
    EXPECT_EQ(CheckContainer(f("sealed"), "pw"), CRYPT_OK);
    // A read-only destination is never replaced.
    ASSERT_EQ(chmod(f("dest").c_str(), 0444), 0);
    EXPECT_EQ(CCryptFile(f("plain"), f("dest"), "pw").Encrypt(), CRYPT_NO_DESTINATION);
    EXPECT_EQ(CCryptFile(f("sealed"), f("dest"), "pw").Decrypt(), CRYPT_NO_DESTINATION);
    EXPECT_EQ(read_file(f("dest")), "keep me");
    // Nothing unfinished is left beside the destination.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
    // The 8 entries are plain, sealed, short magic, cut off, grown, forged, negative and dest. Any
    // temporary file left behind would raise the count.
    EXPECT_EQ(entries, 8u);
    for (const bool encrypt : {true, false}) {
        // The folder does not exist, so nothing can be created there in either direction.
        CCryptFile file(f(encrypt ? "plain" : "sealed"), f("no folder/dest"), "pw");
        EXPECT_EQ(encrypt ? file.Encrypt() : file.Decrypt(), CRYPT_NO_DESTINATION);
    }
}

TEST_F(CryptFileTest, ContainerHoldsOnlyExactlyItsPlainFile) {
    const std::string plain = pattern(30000);  // more than one run
    write_file(f("plain"), plain);
    ASSERT_EQ(CCryptFile(f("plain"), f("sealed"), "pw").Encrypt(), CRYPT_OK);
    EXPECT_TRUE(ContainerHolds(f("sealed"), "pw", f("plain")));
    EXPECT_FALSE(ContainerHolds(f("sealed"), "other", f("plain")));

    std::string changed = plain;
    // Flipping the low bit of one byte deep inside the file must still be caught.
    changed[20000] ^= 1;
    const struct {
        const char* name;
        std::string bytes;
    } others[] = {
        {"one byte changed", changed},
        {"one byte more", plain + "x"},
        {"one byte less", plain.substr(0, plain.size() - 1)},
        {"zeros", std::string(plain.size(), '\0')},
        {"empty", ""},
    };
    for (const auto& o : others) {
        write_file(f("other"), o.bytes);
        EXPECT_FALSE(ContainerHolds(f("sealed"), "pw", f("other"))) << o.name;
    }
    const std::string sealed = read_file(f("sealed"));
    write_file(f("cut off"), sealed.substr(0, sealed.size() - 16));
    EXPECT_FALSE(ContainerHolds(f("cut off"), "pw", f("plain")));
    EXPECT_FALSE(ContainerHolds(f("nothing"), "pw", f("plain")));
    EXPECT_FALSE(ContainerHolds(f("sealed"), "pw", f("nothing")));
}

TEST_F(CryptFileTest, SourcesOfTwoGibibytesAreRefused) {
    {
        write_file(f("big"), "");
        // Extending an empty file to 0x80000000 bytes, 2 GiB, takes no disk space. Encrypt must
        // refuse it before creating the destination.
        ASSERT_EQ(truncate(f("big").c_str(), 0x80000000LL), 0);  // sparse
    }
    EXPECT_EQ(CCryptFile(f("big"), f("dest"), "pw").Encrypt(), CRYPT_TOO_LARGE);
    EXPECT_FALSE(file_exists(f("dest")));
}

TEST_F(CryptFileTest, FullDiskFailsAndLeavesNothing) {
    const std::string disk = f("disk");
    std::filesystem::create_directory(disk);
    // Mounting needs privileges the test may lack, and then it is skipped.
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    // 300000 bytes of data cannot fit in the 64 KiB file system, so both the container and the
    // decrypted copy fail partway through.
    write_file(f("plain"), pattern(300000));
    ASSERT_EQ(CCryptFile(f("plain"), f("sealed"), "pw").Encrypt(), CRYPT_OK);
    write_file(disk + "/dest", "keep me");
    EXPECT_EQ(CCryptFile(f("plain"), disk + "/dest", "pw").Encrypt(), CRYPT_IO_ERROR);
    EXPECT_EQ(CCryptFile(f("sealed"), disk + "/dest", "pw").Decrypt(), CRYPT_IO_ERROR);
    EXPECT_EQ(read_file(disk + "/dest"), "keep me");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(disk)) ++entries;
    // The only entry left on the small disk is the original dest.
    EXPECT_EQ(entries, 1u);
    // A lazy unmount, so a busy mount does not fail the cleanup.
    umount2(disk.c_str(), MNT_DETACH);
}

namespace {

// WriteContainer in a child whose files may not grow beyond limit bytes: a
// full disk without a small file system. The child's result.
int WriteContainerWithFileLimit(const std::string& plain, const std::string& destination, rlim_t limit) {
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit then fails with EFBIG
        const rlimit small{limit, limit};
        setrlimit(RLIMIT_FSIZE, &small);
        // The result is negated into an exit status, which keeps only 0 to 255. Results from -255
        // to 0 survive the round trip.
        _exit(-WriteContainer(plain, destination, "pw"));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The status is negated back into a result. A child that did not exit normally gives 1.
    return WIFEXITED(status) ? -WEXITSTATUS(status) : 1;
}

}  // namespace

TEST_F(CryptFileTest, WrittenContainerOpensWithItsPasswordAndIsPrivate) {
    // Sizes of 0, 17 (one block plus one byte) and 700000.
    for (const size_t size : {size_t{0}, size_t{17}, size_t{700000}}) {  // 700000: more than one chunk
        SCOPED_TRACE(size);
        const std::string plain = pattern(size);
        // The header times must be no earlier than this moment, since the container is written
        // from memory and has no source file times to copy.
        const time_t before = time(nullptr);
        ASSERT_EQ(WriteContainer(plain, f("sealed.eky"), "密码"), CRYPT_OK);
        struct stat st;
        ASSERT_EQ(stat(f("sealed.eky").c_str(), &st), 0);
        // The container must be readable and writable by its owner only.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(CCryptFile(f("sealed.eky"), f("opened"), "密码").Decrypt(), CRYPT_OK);
        EXPECT_EQ(read_file(f("opened")), plain);
        // The header: now as all three times, the plain size, not read-only.
        const std::string key = openssl_md5("\xc3\xdc\xc2\xeb");
        const std::string header = openssl_aes_ecb(key, read_file(f("sealed.eky")).substr(32, 320), true);
        for (const size_t at : {0, 4, 8}) EXPECT_GE(le32(header, at), static_cast<uint32_t>(before));
        EXPECT_EQ(le32(header, 12), size);
        // The byte at offset 16 is zero, meaning not read-only.
        EXPECT_EQ(header[16], '\0');
    }
    // Replacing a file others could read still gives an owner-only file.
    write_file(f("shared"), "old");
    ASSERT_EQ(chmod(f("shared").c_str(), 0644), 0);
    ASSERT_EQ(WriteContainer("new", f("shared"), "pw"), CRYPT_OK);
    struct stat st;
    ASSERT_EQ(stat(f("shared").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CryptFileTest, FailedContainerWriteLeavesTheDestinationAsItWas) {
    write_file(f("dest"), "keep me");
    // The write is cut off at 100000 of the roughly 300000 bytes needed. The old destination must
    // survive, and the listing shows that no partial file remains.
    EXPECT_EQ(WriteContainerWithFileLimit(pattern(300000), f("dest"), 100000), CRYPT_IO_ERROR);
    EXPECT_EQ(read_file(f("dest")), "keep me");
    EXPECT_EQ(testsupport::files_in(dir_.path()), std::vector<std::string>{"dest"});

    EXPECT_EQ(WriteContainer("x", f("no folder/dest"), "pw"), CRYPT_NO_DESTINATION);
    const std::string locked = f("locked");
    std::filesystem::create_directory(locked);
    write_file(locked + "/dest", "keep me");
    ASSERT_EQ(chmod(locked.c_str(), 0500), 0);
    // Permission bits do not stop root, so this check runs only when the folder really is
    // unwritable.
    if (access(locked.c_str(), W_OK) != 0) {  // root writes anyway
        EXPECT_EQ(WriteContainer("x", locked + "/dest", "pw"), CRYPT_NO_DESTINATION);
        EXPECT_EQ(read_file(locked + "/dest"), "keep me");
    }
    // Write permission is restored so the temporary directory can be removed.
    chmod(locked.c_str(), 0700);
}

TEST_F(CryptFileTest, ReadContainerGivesThePlainBytesInMemory) {
    for (const auto& pw : k_passwords) {
        for (const size_t size : {size_t{0}, size_t{1}, size_t{16}, size_t{30000}, size_t{700000}}) {
            const std::string plain = pattern(size);
            write_file(f("plain"), plain);
            ASSERT_EQ(CCryptFile(f("plain"), f("sealed"), pw.text).Encrypt(), CRYPT_OK);
            // The output starts out non-empty, so it must be replaced, not appended to.
            std::string got = "stale";
            // The limit is exactly the plain size, which must be accepted.
            EXPECT_EQ(ReadContainer(f("sealed"), pw.text, size, got), CRYPT_OK) << size;
            EXPECT_EQ(got, plain) << size;
        }
    }
    // Written without our code: the format, not only our own round trip.
    const std::string binary("key bytes\0here", 14);
    write_file(f("foreign"), foreign_container("secret", binary, 14));
    std::string got;
    // A limit of 100 is well above the 14 bytes held. The embedded NUL byte must come through
    // intact.
    EXPECT_EQ(ReadContainer(f("foreign"), "secret", 100, got), CRYPT_OK);
    EXPECT_EQ(got, binary);
}

TEST_F(CryptFileTest, ReadContainerFailuresLeaveNoPlainBytes) {
    const std::string plain = pattern(30000);
    write_file(f("plain"), plain);
    ASSERT_EQ(CCryptFile(f("plain"), f("sealed"), "pw").Encrypt(), CRYPT_OK);
    const std::string sealed = read_file(f("sealed"));
    write_file(f("cut off"), sealed.substr(0, sealed.size() - 16));
    write_file(f("not sealed"), plain);
    ASSERT_EQ(mkfifo(f("fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string path;
        const char* password;
        size_t max;
        int expected;
    } cases[] = {
        {"wrong password", f("sealed"), "other", 1 << 20, CRYPT_WRONG_PASSWORD},
        {"not a container", f("not sealed"), "pw", 1 << 20, CRYPT_NOT_CONTAINER},
        {"cut off", f("cut off"), "pw", 1 << 20, CRYPT_DAMAGED},
        {"missing", f("nothing"), "pw", 1 << 20, CRYPT_NO_SOURCE},
        {"a folder", dir_.path(), "pw", 1 << 20, CRYPT_NO_SOURCE},
        {"a FIFO nobody writes (not waited on)", f("fifo"), "pw", 1 << 20, CRYPT_NO_SOURCE},
        {"one byte over the limit", f("sealed"), "pw", plain.size() - 1, CRYPT_TOO_LARGE},
    };
    for (const auto& c : cases) {
        std::string got = "left over";
        EXPECT_EQ(ReadContainer(c.path, c.password, c.max, got), c.expected) << c.name;
        // Every failure must leave the output empty, never partly filled.
        EXPECT_TRUE(got.empty()) << c.name;
    }
    std::string exact;
    // A limit exactly equal to the content's size is accepted.
    EXPECT_EQ(ReadContainer(f("sealed"), "pw", plain.size(), exact), CRYPT_OK);
    std::filesystem::remove(f("fifo"));
    // Nothing was written beside the container.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++files;
    // The four files are plain, sealed, cut off and not sealed; the FIFO was removed just above.
    EXPECT_EQ(files, 4u);
}
