// Which keyrings count as whole: every ring the engine reads, however odd
// its signatures, and none that is cut off, overwritten or of the other
// kind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "keyring_check.h"
#include "packet_bytes.h"
#include "storage_fixture.h"
#include "test_support.h"

using testsupport::new_packet;
using testsupport::old_packet;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// A named case pairs the bytes of a ring with the kind KeyringIsWhole is asked to check them as.
struct ring_case {
    const char* name;
    keyring_kind kind;
    std::string bytes;
};

class KeyringCheckTest : public ::testing::Test {
protected:
    // Every case is written to the same path, replacing the bytes of the case before it.
    bool whole(const ring_case& c) const {
        write_file(dir_.file("ring"), c.bytes);
        return KeyringIsWhole(dir_.file("ring"), c.kind);
    }
    // The engine lists the keys and signatures of a public ring.
    bool engine_reads(const std::string& bytes) const {
        write_file(dir_.file("ring"), bytes);
        // --no-default-keyring together with --keyring makes the engine read only the case's ring,
        // under its own separate home. A zero status from std::system counts as the engine reading
        // the ring.
        const std::string command = "/usr/bin/gpg1 --homedir " + home_.path() +
                                    " --batch --no-tty --no-default-keyring --keyring " + dir_.file("ring") +
                                    " --list-sigs >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    testsupport::TestAppDir app_;
    testsupport::TempDir dir_;
    testsupport::TempDir home_;
    // These are initialised after app_, since members are built in declaration order, so the test
    // home's keyrings already exist when they are read.
    const std::string pub_ = read_file(app_.encrypt_dir() + "/pubring.gpg");
    const std::string sec_ = read_file(app_.encrypt_dir() + "/secring.gpg");
};

// Signatures our packet reader does not take, and packets it does not know.
std::string odd_packets() {
    using testsupport::be32;
    const std::string v3_long_hashed = std::string("\x03\x06\x10", 3) + be32(1600000000) + std::string(8, '\x11') +
                                       "\x01\x02\xab\xcd" + testsupport::mpi("\xff");
    // Appended after a whole ring, these packets must not make KeyringIsWhole reject it.
    return new_packet(2, v3_long_hashed) + new_packet(61, "hello") +
           old_packet(12, std::string("\0\0", 2), 0);
}

}  // namespace

TEST_F(KeyringCheckTest, RingsTheEngineReadsAreWhole) {
    const std::string odd_sig = storagetest::signature_with_empty_subpacket();
    // KeyringIsWhole must not reject a ring the engine reads. Empty rings of either kind count as
    // whole. The five-byte-length case drops the first two bytes of odd_sig and gives the
    // remaining odd_sig.size() - 2 bytes in a four-byte big-endian field.
    const ring_case cases[] = {
        {"empty public ring", keyring_kind::public_keys, ""},
        {"empty secret ring", keyring_kind::secret_keys, ""},
        {"public ring", keyring_kind::public_keys, pub_},
        {"secret ring", keyring_kind::secret_keys, sec_},
        {"empty subpacket", keyring_kind::public_keys, pub_ + odd_sig},
        {"empty subpacket, secret", keyring_kind::secret_keys, sec_ + odd_sig},
        {"odd packets", keyring_kind::public_keys, pub_ + odd_packets()},
        {"five-byte length", keyring_kind::public_keys,
         pub_ + "\xc2\xff" + testsupport::be32(static_cast<uint32_t>(odd_sig.size() - 2)) + odd_sig.substr(2)},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(whole(c)) << c.name;
        if (c.kind == keyring_kind::public_keys) {
            EXPECT_TRUE(engine_reads(c.bytes)) << c.name;
        }
    }
}

TEST_F(KeyringCheckTest, BrokenOrForeignRingsAreNot) {
    const std::string zeroed(pub_.size(), '\0');
    // Truncated packets, trailing zero bytes, text, and rings of the wrong kind must all be
    // rejected. A wrong-kind ring is rejected even when it follows a ring of the right kind.
    const ring_case cases[] = {
        {"zeroed", keyring_kind::public_keys, zeroed},
        {"cut off", keyring_kind::public_keys, pub_.substr(0, pub_.size() - 1)},
        {"header cut off", keyring_kind::public_keys, pub_ + "\x99"},
        {"two-byte header cut off", keyring_kind::public_keys, pub_ + "\xc2\xc0"},
        {"text", keyring_kind::public_keys, "not a keyring at all"},
        {"secret ring as public", keyring_kind::public_keys, sec_},
        {"public ring as secret", keyring_kind::secret_keys, pub_},
        {"secret key in a public ring", keyring_kind::public_keys, pub_ + sec_},
        {"public key in a secret ring", keyring_kind::secret_keys, sec_ + pub_},
        {"starts with a signature", keyring_kind::public_keys, storagetest::signature_with_empty_subpacket() + pub_},
        {"partial length", keyring_kind::public_keys, pub_ + "\xc2\xe1\x04\x10"},
        {"length to the end", keyring_kind::public_keys, pub_ + "\x8b\x04\x10\x01\x02"},
        {"tag zero", keyring_kind::public_keys, pub_ + "\xc0\x01x"},
        {"zeroed tail", keyring_kind::public_keys, pub_ + std::string(64, '\0')},
    };
    for (const auto& c : cases) EXPECT_FALSE(whole(c)) << c.name;
    // A path with no file behind it is never whole.
    EXPECT_FALSE(KeyringIsWhole(dir_.file("no such ring"), keyring_kind::public_keys));
}
