// MD5 as hexadecimal and the salted digest behind the database key and the
// vault password.
#include <gtest/gtest.h>

#include "config.h"
#include "digest.h"
#include "storage_fixture.h"
#include "test_support.h"
#include "text_bytes.h"

// Each input is paired with its lowercase hex MD5. The empty input and the 80-byte input test the
// padding step, and the 80-byte one spans more than one 64-byte block.
TEST(DigestTest, Md5HexOfTheRfcVectors) {
    const struct {
        const char* input;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.input), c.hex) << c.input;
}

// The expected values are built with OpenSSL's MD5, not with Md5Hex. Each is the hex MD5 of the
// GB18030 bytes of the Salt setting, followed by the text if one is given.
TEST(DigestTest, SaltedDigestUsesTheSaltSetting) {
    testsupport::TestAppDir app(testsupport::Engine::Fake, false);
    const std::string salt = ReadSetting("Database Settings", "Salt");
    const std::string salt_bytes = ToGb18030(salt);
    EXPECT_EQ(salt_bytes.size(), 29u);  // three letters and thirteen two-byte characters
    EXPECT_EQ(salt_bytes.substr(3, 2), "\xc1\xf0");  // 琉 in GB18030
    EXPECT_EQ(SaltedDigest(), storagetest::hex(storagetest::openssl_md5(salt_bytes)));
    EXPECT_EQ(SaltedDigest("abc"), storagetest::hex(storagetest::openssl_md5(salt_bytes + "abc")));
    EXPECT_EQ(SaltedDigest("abc"), SaltedDigest("abc"));
    // Once the setting changes, the same text gives a different digest, so SaltedDigest reads the
    // salt on each call and does not keep the first one it read.
    ASSERT_TRUE(IniWrite("Database Settings", "Salt", "another salt"));
    EXPECT_NE(SaltedDigest("abc"), storagetest::hex(storagetest::openssl_md5(salt_bytes + "abc")));
}

// Utf8Prefix returns at most limit bytes and drops a whole character rather than split it. In
// "a中b", 中 takes bytes 1 to 3, so a limit of 3 leaves only "a" and a limit of 4 keeps "a中".
TEST(TextBytesTest, Utf8PrefixNeverCutsACharacter) {
    const struct {
        const char* text;
        size_t limit;
        const char* expected;
    } cases[] = {
        {"abc", 5, "abc"}, {"abc", 2, "ab"}, {"a中b", 3, "a"}, {"a中b", 4, "a中"}, {"中", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8Prefix(c.text, c.limit), c.expected) << c.text << c.limit;
}
