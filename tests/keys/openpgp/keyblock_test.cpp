/*
 * Reads keyrings and hand-built packet streams through read_block and checks how they split into
 * key blocks. all_blocks calls read_block until it returns nonzero and keeps that code. The tests
 * compare block counts, packet tags and parsed key and signature fields against the RichKeys
 * fixture from rich_keys(). Other cases feed damaged, truncated or oversized input and check three
 * things: the code 32, the printed message, and which blocks before the fault survive.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyblock.h"
#include "packet_bytes.h"
#include "rich_keys.h"

using namespace testsupport;

namespace {

// Collects every block read_block yields while it returns 0. The first nonzero code ends the loop
// and, when last_rc is given, is stored there, so callers can tell a clean end from an error.
std::vector<std::vector<pgp_packet>> all_blocks(iobuf* r, int* last_rc = nullptr) {
    std::vector<std::vector<pgp_packet>> out;
    // pending outlives each call and goes to every read_block call, so whatever read_block leaves
    // in it after one block reaches the next call.
    pgp_packet pending;
    std::vector<pgp_packet> block;
    int rc;
    while ((rc = read_block(r, &pending, &block)) == 0) out.push_back(std::move(block));
    if (last_rc) *last_rc = rc;
    return out;
}

// Packet tags of a block in order, so block shapes compare as plain int vectors.
std::vector<int> tags(const std::vector<pgp_packet>& block) {
    std::vector<int> t;
    for (const auto& p : block) t.push_back(p.tag);
    return t;
}

const pgp_key& key_of(const pgp_packet& p) { return std::get<pgp_key>(p.body); }

// Builds a signature packet (tag 2) of the given class with an issuer subpacket. The tests read it
// back as a pgp_signature carrying that sig_class.
std::string revocation(int sig_class) {
    const std::string issuer = std::string("\x09\x10", 2) + "\x11\x22\x33\x44\x55\x66\x77\x88";
    return new_packet(2, std::string("\x04", 1) + static_cast<char>(sig_class) + std::string("\x01\x02\x00\x00\x00", 5) +
                             static_cast<char>(issuer.size()) + issuer + "\xAA\xBB");
}

}  // namespace

TEST(Keyblocks, RichPublicKeyringAsTheEngineWroteIt) {
    const RichKeys& rich = rich_keys();
    ByteReader r(read_file(rich.home + "/pubring.gpg"));
    const auto blocks = all_blocks(r.get());
    ASSERT_EQ(blocks.size(), 3u);
    // No block from the engine's keyring may contain a trust packet.
    for (const auto& b : blocks)
        for (int t : tags(b)) EXPECT_NE(t, PGP_TRUST);

    // The photo key: revoker and preferences on its self-signatures, the
    // photo as an attribute.
    const auto& photo = blocks[0];
    EXPECT_EQ(pgp_fpr_hex(key_of(photo[0])), rich.photo_fpr);
    // The key id in hex is the last 16 of the fingerprint's 40 hex digits, hence substr(24).
    EXPECT_EQ(pgp_keyid_hex(key_of(photo[0]).keyid), rich.photo_fpr.substr(24));
    bool revoker = false, prefs = false, image = false;
    for (const auto& p : photo) {
        if (const auto* s = std::get_if<pgp_signature>(&p.body)) {
            // Only a class 0x1F signature with exactly one revoker entry sets revoker. That entry
            // must carry algorithm 17 and the DSA key's fingerprint.
            if (s->sig_class == 0x1F && s->revkeys.size() == 1) {
                revoker = true;
                EXPECT_EQ(s->revkeys[0].algo, 17);
                EXPECT_EQ(pgp_hex(s->revkeys[0].fpr.data(), 20), rich.dsa_fpr);
            }
            // prefs keeps the outcome of the last signature that has cipher preferences, not of
            // the first.
            if (s->has_pref_sym) prefs = s->pref_sym == rich_pref_ciphers;
        } else if (const auto* u = std::get_if<pgp_user_id>(&p.body); u && u->is_attribute) {
            image = u->image == test_jpeg();
        }
    }
    EXPECT_TRUE(revoker);
    EXPECT_TRUE(prefs);
    EXPECT_TRUE(image);

    // DSA with an ElGamal subkey, UTF-8 user id.
    const auto& dsa = blocks[1];
    // The DSA block must have exactly this shape: primary, user id, its signature, subkey, binding
    // signature. The indices 1 and 3 used below rely on it.
    EXPECT_EQ(tags(dsa), (std::vector<int>{PGP_PUBLIC_KEY, PGP_USER_ID, PGP_SIGNATURE, PGP_PUBLIC_SUBKEY, PGP_SIGNATURE}));
    EXPECT_EQ(pgp_fpr_hex(key_of(dsa[0])), rich.dsa_fpr);
    EXPECT_EQ(key_of(dsa[0]).algo, 17);
    EXPECT_EQ(key_of(dsa[0]).bits(), 1024u);
    EXPECT_EQ(key_of(dsa[3]).algo, 16);
    EXPECT_EQ(key_of(dsa[3]).bits(), 1024u);
    EXPECT_EQ(std::get<pgp_user_id>(dsa[1].body).text, rich_dsa_uid);

    // GB18030 bytes come through untouched.
    EXPECT_EQ(pgp_fpr_hex(key_of(blocks[2][0])), rich.gb_fpr);
    EXPECT_EQ(std::get<pgp_user_id>(blocks[2][1].body).text, rich_gb_uid);
}

TEST(Keyblocks, SecretKeyringShowsProtection) {
    const RichKeys& rich = rich_keys();
    ByteReader r(read_file(rich.home + "/secring.gpg"));
    const auto blocks = all_blocks(r.get());
    ASSERT_EQ(blocks.size(), 3u);
    const pgp_key& photo = key_of(blocks[0][0]);
    EXPECT_EQ(blocks[0][0].tag, PGP_SECRET_KEY);
    EXPECT_EQ(pgp_fpr_hex(photo), rich.photo_fpr);
    EXPECT_FALSE(photo.is_protected());
    const pgp_key& dsa = key_of(blocks[1][0]);
    EXPECT_EQ(pgp_fpr_hex(dsa), rich.dsa_fpr);
    EXPECT_TRUE(dsa.is_protected());
    EXPECT_EQ(dsa.s2k.mode, 3);
    EXPECT_FALSE(dsa.iv.empty());
    bool protected_subkey = false;
    for (const auto& p : blocks[1])
        if (p.tag == PGP_SECRET_SUBKEY) protected_subkey = key_of(p).is_protected();
    EXPECT_TRUE(protected_subkey);
}

TEST(Keyblocks, RevocationBeforeTheFirstKeyIsABlockOfItsOwn) {
    const std::string ring = read_file(rich_keys().home + "/pubring.gpg");
    // The stray user id before any key and the class 0x30 signature appear in no block. Only the
    // class 0x20 signature forms a block of its own, and the ring's three blocks follow, four in
    // all.
    ByteReader r(new_packet(13, "stray user id") + revocation(0x20) + revocation(0x30) + ring);
    const auto blocks = all_blocks(r.get());
    ASSERT_EQ(blocks.size(), 4u);
    ASSERT_EQ(tags(blocks[0]), std::vector<int>{PGP_SIGNATURE});
    EXPECT_EQ(std::get<pgp_signature>(blocks[0][0].body).sig_class, 0x20);
    EXPECT_EQ(blocks[1][0].tag, PGP_PUBLIC_KEY);
}

TEST(Keyblocks, DamageEndsTheReadingWithReadError) {
    const std::string ring = read_file(rich_keys().home + "/pubring.gpg");
    // A lone 0x7f byte between two copies of the ring is no packet. read_block prints read error
    // 14 and returns 32, and nothing after it is read.
    ByteReader r(ring + "\x7f" + ring);
    int rc = 0;
    testing::internal::CaptureStdout();
    const auto blocks = all_blocks(r.get(), &rc);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("read_block: read error: 14"), std::string::npos);
    EXPECT_EQ(rc, 32);
    // The damage ends the third block's reading, so it cannot be told whole.
    EXPECT_EQ(blocks.size(), 2u);
}

TEST(Keyblocks, ACutOffPacketDropsItsBlockKeepsTheBlocksBeforeAndReportsTheCut) {
    const std::string key =
        new_packet(6, std::string("\x04", 1) + be32(1700000000) + "\x01" + mpi(std::string(128, '\xC1')) + mpi("\x01\x00\x01"));
    const std::string uid = new_packet(13, "Cut Key <cut@example.org>");
    const std::string ring = read_file(rich_keys().home + "/pubring.gpg");
    const auto whole = all_blocks(ByteReader(ring).get());
    ASSERT_EQ(whole.size(), 3u);
    // sizes lists the blocks all_blocks returns before the code 32. An empty list means the cut
    // costs the only block there is.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<size_t> sizes;  // of the blocks before the cut is reported
    } cases[] = {
        {"one key, its last user id cut", key + uid + uid.substr(0, uid.size() - 3), {}},
        {"one key cut in its key packet", key.substr(0, 40), {}},
        {"keyring cut in its last packet", ring.substr(0, ring.size() - 5), {whole[0].size(), whole[1].size()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteReader r(c.bytes);
        int rc = 0;
        testing::internal::CaptureStdout();
        const auto blocks = all_blocks(r.get(), &rc);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 32);
        std::vector<size_t> sizes;
        for (const auto& b : blocks) sizes.push_back(b.size());
        EXPECT_EQ(sizes, c.sizes);
        // Any block that survives must still start with its primary key.
        if (!blocks.empty()) {
            EXPECT_EQ(blocks[0][0].tag, PGP_PUBLIC_KEY);
        }
    }
    // The cut stays reported, wherever it falls: a reader never takes the
    // file for whole.
    for (const std::string& bytes : {key + uid.substr(0, 5), key.substr(0, 3)}) {
        ByteReader r(bytes);
        pgp_packet pending;
        std::vector<pgp_packet> block;
        testing::internal::CaptureStdout();
        // Three calls in a row each return 32 with an empty block, so the cut is reported again on
        // every call.
        for (int call = 0; call < 3; ++call) {
            EXPECT_EQ(read_block(r.get(), &pending, &block), 32);
            EXPECT_TRUE(block.empty());
        }
        testing::internal::GetCapturedStdout();
    }
}

TEST(Keyblocks, AnOversizedBlockIsCutAndTheNextOneRead) {
    const std::string key =
        new_packet(6, std::string("\x04", 1) + be32(1700000000) + "\x01" + mpi(std::string(128, '\xC1')) + mpi("\x01\x00\x01"));
    const std::string ring = read_file(rich_keys().home + "/pubring.gpg");
    // count copies of uid follow the key, and kept is how many of them stay in the first block.
    struct Case {
        const char* name;
        std::string uid;
        size_t count;
        size_t kept;
    } cases[] = {
        // Many small packets: the count bounds the block.
        {"packets", new_packet(13, ""), keyblock_max_packets + 150000, keyblock_max_packets - 1},
        // Few large ones: their bytes do.
        {"bytes", new_packet(13, std::string(size_t{6} << 20, 'u')), 12, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = key;
        bytes.reserve(key.size() + c.count * c.uid.size() + ring.size());
        for (size_t i = 0; i < c.count; ++i) bytes += c.uid;
        ByteReader r(bytes + ring);
        testing::internal::CaptureStdout();
        const auto blocks = all_blocks(r.get());
        const std::string messages = testing::internal::GetCapturedStdout();
        ASSERT_EQ(blocks.size(), 4u);
        // In the packets case the first block holds 1 + keyblock_max_packets - 1, exactly
        // keyblock_max_packets packets. In the bytes case it holds 1 + 10: ten of the twelve 6 MiB
        // user ids fit and two are dropped.
        EXPECT_EQ(blocks[0].size(), 1 + c.kept);
        EXPECT_EQ(blocks[0][0].tag, PGP_PUBLIC_KEY);
        // The skipped count is count - kept: 150001 in the packets case, 2 in the bytes case.
        EXPECT_NE(messages.find("read_block: keyblock too large: " + std::to_string(c.count - c.kept) + " packets skipped"),
                  std::string::npos)
            << messages;
        // Reading resumes at the ring: four blocks in all (the trimmed one plus the ring's three),
        // and the ring's first comes out as it does when read alone.
        EXPECT_EQ(tags(blocks[1]), tags(all_blocks(ByteReader(ring).get())[0]));
    }
}
