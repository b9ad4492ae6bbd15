/*
 * Exercises the packet layer. packet_read is run on every length encoding and pgp_packet_span on
 * raw bytes, and error and skip codes are checked together with their printed messages. The tests
 * also check fields parsed from key, signature and message packets, packet_read_to_data stopping
 * at compressed or encrypted data, and iobuf opening and seeking. Inputs come from the
 * packet_bytes helpers wrapped in ByteReader, whose get() gives the iobuf to read from. Each
 * packet_read advances that reader by one packet and returns PGP_OK, PGP_SKIPPED, PGP_INVALID or
 * PGP_END. The last test compares key sizes with the listing of a locally installed gpg.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "packet.h"
#include "packet_bytes.h"

using namespace testsupport;

namespace {

const pgp_user_id& uid_of(const pgp_packet& p) { return std::get<pgp_user_id>(p.body); }

// A version 4 RSA public key body with the given modulus (exponent 65537).
std::string rsa_v4_body(const std::string& modulus) {
    return std::string("\x04", 1) + be32(1700000000) + "\x01" + mpi(modulus) + mpi("\x01\x00\x01");
}

// body is the expected length of the user-id text, all 'u' bytes.
struct framing_case {
    const char* name;
    std::string bytes;  // one user-id packet
    size_t body;
};

// Builds a user-id packet from two chunks. The first is a partial chunk of 2^first_chunk_power
// bytes, its length byte coded as 224 + power. The final chunk of tail bytes carries an ordinary
// new-format length. The body is their sum, e.g. partial_uid(9, 10) gives 512 + 10 = 522 bytes.
std::string partial_uid(size_t first_chunk_power, size_t tail) {
    return std::string(1, '\xCD') + static_cast<char>(224 + first_chunk_power) +
           std::string(size_t{1} << first_chunk_power, 'u') + new_length(tail) + std::string(tail, 'u');
}

}  // namespace

TEST(PacketFraming, EveryLengthFormReadsExactlyItsBody) {
    // Sizes sit at the edges of each form: 191 is the largest one-byte new length, and 192 and
    // 8383 are the smallest and largest two-byte ones. The old forms use third arguments 0, 1 and
    // 2. The partial cases sum 512 + 10 and 1024 + 5000.
    const std::vector<framing_case> cases = {
        {"new one byte", new_packet(13, std::string(191, 'u')), 191},
        {"new two bytes 192", std::string("\xCD\xC0\x00", 3) + std::string(192, 'u'), 192},
        {"new two bytes 8383", std::string("\xCD\xDF\xFF", 3) + std::string(8383, 'u'), 8383},
        {"new five bytes", new_packet(13, std::string(100000, 'u')), 100000},
        {"old one byte", old_packet(13, std::string(200, 'u'), 0), 200},
        {"old two bytes", old_packet(13, std::string(300, 'u'), 1), 300},
        {"old four bytes", old_packet(13, std::string(70000, 'u'), 2), 70000},
        {"partial then one byte", partial_uid(9, 10), 522},
        {"partial then two bytes", partial_uid(10, 5000), 6024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A comment packet (tag 61) follows each case. Reading "next" and then PGP_END proves the
        // first read consumed exactly its body, no byte more or less.
        ByteReader r(c.bytes + new_packet(61, "next"));
        pgp_packet p;
        ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
        ASSERT_EQ(p.tag, PGP_USER_ID);
        EXPECT_EQ(uid_of(p).text, std::string(c.body, 'u'));
        ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
        EXPECT_EQ(std::get<pgp_comment>(p.body).data, "next");
        EXPECT_EQ(packet_read(r.get(), &p), PGP_END);
    }
}

TEST(PacketFraming, OldIndeterminateLengthRunsToTheEnd) {
    // Literal body: format 'b', a one-byte name length of 4, the name, a 32-bit time, then 20000
    // data bytes.
    const std::string literal = std::string("b\x04name", 6) + be32(1234) + std::string(20000, 'd');
    // Form 3 writes no length, so the body runs to the end of input. That is why length_known is
    // false and the next read gives PGP_END.
    ByteReader r(old_packet(11, literal, 3));
    pgp_packet p;
    ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
    const auto& l = std::get<pgp_literal>(p.body);
    EXPECT_EQ(l.format, 'b');
    EXPECT_EQ(l.name, "name");
    EXPECT_EQ(l.timestamp, 1234u);
    EXPECT_FALSE(l.length_known);
    EXPECT_EQ(packet_read(r.get(), &p), PGP_END);
}

TEST(PacketFraming, SpansInBinaryData) {
    const std::string body(300, 'b');
    const struct {
        const char* name;
        std::string data;
        bool found;
        pgp_span span;
    } cases[] = {
        {"new, one length byte", new_packet(13, "abc") + "x", true, {13, 0, 2, 5}},
        {"new, two length bytes", new_packet(6, body), true, {6, 0, 3, 303}},
        {"new, five length bytes", std::string("\xcd\xff\x00\x00\x00\x02", 6) + "ab", true, {13, 0, 6, 8}},
        {"old, two length bytes", old_packet(2, body, 1), true, {2, 0, 3, 303}},
        {"old, to the end", old_packet(11, "rest", 3), true, {11, 0, 1, 5}},
        {"body past the data", new_packet(13, "abc").substr(0, 4), false, {}},
        {"partial lengths", std::string("\xcd\xe1", 2) + "ab", false, {}},
        {"not a packet", "\x7f", false, {}},
        {"header cut", "\xcd", false, {}},
    };
    // Offsets are into data. new_packet(13, "abc") + "x" has a two-byte header, so the body starts
    // at 2 and ends at 5, before the stray x. 300 bytes need two length bytes, giving body 3 and
    // end 303. The five-byte form gives body 6 and end 8. Old "to the end" ends at the data size,
    // 5. A body past the data, partial lengths, a non-packet byte or a cut header all give false.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pgp_span span;
        ASSERT_EQ(pgp_packet_span(c.data, 0, &span), c.found);
        if (!c.found) continue;
        EXPECT_EQ(span.tag, c.span.tag);
        EXPECT_EQ(span.body, c.span.body);
        EXPECT_EQ(span.end, c.span.end);
    }
    pgp_span span;
    // Empty data holds no packet.
    EXPECT_FALSE(pgp_packet_span("", 0, &span));
}

TEST(PacketFraming, DamagedHeadersAndBodiesFailWithTheirMessage) {
    const struct {
        std::string bytes;
        int rc;
        const char* message;
    } cases[] = {
        {"", PGP_END, ""},
        {"\x7f", PGP_INVALID, "invalid packet (ctb=7f)"},
        {"\xcd", PGP_INVALID, "1st length byte missing"},
        {"\xcd\xc5", PGP_INVALID, "2nd length byte missing"},
        {std::string("\xcd\xff\x00\x00", 4), PGP_INVALID, "4 byte length invalid"},
        {"\xcd\x05" "ab", PGP_INVALID, "packet(13) too short"},
        {"\xb5", PGP_INVALID, "1st length byte missing"},
        {std::string("\xcd\xe9", 2) + std::string(100, 'u'), PGP_INVALID, "packet(13) too short"},
        {new_packet(6, std::string("\x05", 1) + std::string(20, 'k')), PGP_INVALID, "packet(6) with unknown version 5"},
        {new_packet(2, std::string("\x04\x13\x01\x02\x00\x09", 6)), PGP_INVALID, "packet(2) too short"},
        {new_packet(19, std::string(19, 'h')), PGP_INVALID, "packet(19) too short"},
    };
    // Each case checks the return code and a substring of the printed message; the empty input's
    // empty message matches any output. In the "\xcd\xe9" case the partial chunk claims 2^9 = 512
    // bytes, but only 100 follow. After every failure p.tag stays 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ByteReader r(c.bytes);
        pgp_packet p;
        testing::internal::CaptureStdout();
        EXPECT_EQ(packet_read(r.get(), &p), c.rc);
        EXPECT_NE(testing::internal::GetCapturedStdout().find(c.message), std::string::npos);
        EXPECT_EQ(p.tag, 0);
    }
}

TEST(PacketFraming, UnknownAndOversizedPacketsAreSkipped) {
    ByteReader r(new_packet(40, "private") + new_packet(13, std::string(pgp_max_body + 1, 'u')) +
                 new_packet(13, "kept"));
    pgp_packet p;
    // The unknown tag 40 is skipped without a checked message. The body one byte over pgp_max_body
    // is skipped with "too large". Reading "kept" next proves the skip consumed the whole
    // oversized body.
    EXPECT_EQ(packet_read(r.get(), &p), PGP_SKIPPED);
    testing::internal::CaptureStdout();
    EXPECT_EQ(packet_read(r.get(), &p), PGP_SKIPPED);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("too large"), std::string::npos);
    ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
    EXPECT_EQ(uid_of(p).text, "kept");
}

TEST(KeyPackets, Version3RsaKeyIdIsTheLowModulusBits) {
    // n is 1 + 40 + 8 = 49 bytes with the top bit of the first byte set, so the key has 49 * 8 =
    // 392 bits. The key id is the last 8 bytes, 0102030405060708.
    const std::string n = "\xC1" + std::string(40, '\x55') + "\x01\x02\x03\x04\x05\x06\x07\x08";
    // The two bytes after the time hold 10, which the expiry check reads as days: expires =
    // 1000000000 + 10 * 86400.
    const std::string body = std::string("\x03", 1) + be32(1000000000) + std::string("\x00\x0A\x01", 3) + mpi(n) +
                             mpi("\x11");
    ByteReader r(old_packet(6, body, 1));
    pgp_packet p;
    ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
    const auto& k = std::get<pgp_key>(p.body);
    EXPECT_EQ(k.keyid, 0x0102030405060708u);
    EXPECT_EQ(pgp_keyid_hex(k.keyid), "0102030405060708");
    // A version 3 fingerprint is 16 bytes long, not 20.
    EXPECT_EQ(k.fpr_len, 16u);
    EXPECT_EQ(k.bits(), 392u);
    EXPECT_EQ(k.expires, 1000000000u + 10 * 86400);
}

TEST(KeyPackets, SmartcardStubCarriesTheCardSerial) {
    const std::string pub = rsa_v4_body("\xC3" + std::string(127, '\x21'));
    // The secret packet uses stub minus its last 16 characters, so only the first 16 of the 32
    // serial characters remain. card_serial is exactly those 16.
    const std::string stub = pub + "\xFF\x07\x65\x02GNU\x02\x10" + "D2760001240102000005000012340000";
    ByteReader r(new_packet(6, pub) + new_packet(5, stub.substr(0, stub.size() - 16)));
    pgp_packet p;
    ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
    // Copied, because the next packet_read overwrites p.
    const pgp_key pub_key = std::get<pgp_key>(p.body);
    ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
    const auto& k = std::get<pgp_key>(p.body);
    EXPECT_EQ(k.s2k.mode, 1002);
    EXPECT_EQ(k.s2k.card_serial, "D276000124010200");
    EXPECT_TRUE(k.is_protected());
    EXPECT_TRUE(k.iv.empty());
    // Key id and fingerprint of the stub equal the public key's, since both come from the shared
    // public part.
    EXPECT_EQ(k.keyid, pub_key.keyid);
    EXPECT_EQ(pgp_fpr_hex(k), pgp_fpr_hex(pub_key));
    EXPECT_EQ(pgp_fpr_hex(k).substr(24), pgp_keyid_hex(k.keyid));
}

TEST(SignaturePackets, RevokersAndPreferencesCountOnlyFromTheHashedArea) {
    // A subpacket is a new-format length covering the type byte plus data, then the type, then the
    // data.
    auto sub = [](int type, const std::string& data) {
        return new_length(data.size() + 1) + static_cast<char>(type) + data;
    };
    const std::string fpr(20, '\xAB');
    // Hashed area: creation time, cipher preferences 9 and 8, and a revoker with algorithm 0x11 =
    // 17 and twenty 0xAB fingerprint bytes.
    const std::string hashed = sub(2, be32(1700000001)) + sub(11, "\x09\x08") + sub(12, std::string("\x80\x11", 2) + fpr);
    // Unhashed area: issuer, a second revoker and other preferences. Only the issuer is expected
    // to count.
    const std::string unhashed = sub(16, "\x11\x22\x33\x44\x55\x66\x77\x88") +
                                 sub(12, std::string("\x80\x01", 2) + std::string(20, '\xCD')) + sub(11, "\x02");
    // Each area is preceded by a two-byte length whose high byte is 0 here, so each area must stay
    // under 256 bytes.
    const std::string body = std::string("\x04\x1F\x01\x02", 4) + std::string{0, static_cast<char>(hashed.size())} +
                             hashed + std::string{0, static_cast<char>(unhashed.size())} + unhashed + "\xAA\xBB";
    ByteReader r(new_packet(2, body));
    pgp_packet p;
    ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
    const auto& s = std::get<pgp_signature>(p.body);
    EXPECT_EQ(s.sig_class, 0x1F);
    EXPECT_EQ(s.created, 1700000001u);
    EXPECT_TRUE(s.has_keyid);
    EXPECT_EQ(s.keyid, 0x1122334455667788u);
    // pref_sym holds the hashed "\x09\x08", not the unhashed "\x02". Only one revoker is kept.
    EXPECT_EQ(s.pref_sym, "\x09\x08");
    ASSERT_EQ(s.revkeys.size(), 1u);
    EXPECT_EQ(s.revkeys[0].algo, 17);
    std::string expected;
    for (int i = 0; i < 20; ++i) expected += "AB";
    EXPECT_EQ(pgp_hex(s.revkeys[0].fpr.data(), 20), expected);
}

TEST(SignaturePackets, TimesAndKeyFlagsCountOnlyFromTheHashedArea) {
    auto sub = [](int type, const std::string& data) {
        return new_length(data.size() + 1) + static_cast<char>(type) + data;
    };
    // Same layout as the previous test's body, with class 0x13.
    auto signature = [](const std::string& hashed, const std::string& unhashed) {
        return new_packet(2, std::string("\x04\x13\x01\x08", 4) + std::string{0, static_cast<char>(hashed.size())} +
                                 hashed + std::string{0, static_cast<char>(unhashed.size())} + unhashed + "\xAA\xBB");
    };
    // Anyone may change the unhashed area: its times and flags must not
    // make a key look newer, longer-lived, expired or able to sign.
    const std::string forged = sub(2, be32(1800000000)) + sub(3, be32(5)) + sub(9, be32(1)) + sub(27, "\x02") +
                               sub(16, "\x11\x22\x33\x44\x55\x66\x77\x88");
    const struct {
        const char* name;
        std::string hashed;
        uint32_t created, expires, key_expires;
        bool has_flags;
        unsigned flags;
    } cases[] = {
        {"hashed values", sub(2, be32(1700000001)) + sub(9, be32(86400)) + sub(27, "\x01"), 1700000001, 0, 86400, true, 1},
        {"none hashed", "", 0, 0, 0, false, 0},
        {"signature expiry", sub(2, be32(1700000001)) + sub(3, be32(60)), 1700000001, 60, 0, false, 0},
    };
    // In every case the forged values never show: creation 1800000000, expiry 5, key expiry 1 and
    // flags 2. From the unhashed area only the issuer id is taken.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteReader r(signature(c.hashed, forged));
        pgp_packet p;
        ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
        const auto& s = std::get<pgp_signature>(p.body);
        EXPECT_EQ(s.created, c.created);
        EXPECT_EQ(s.expires, c.expires);
        EXPECT_EQ(s.key_expires, c.key_expires);
        EXPECT_EQ(s.has_key_flags, c.has_flags);
        EXPECT_EQ(s.key_flags, c.flags);
        EXPECT_EQ(s.keyid, 0x1122334455667788u);  // the issuer may stand in either area
    }
}

TEST(MessagePackets, SessionKeysAndDataHeadersAreRead) {
    // Body: version, eight key-id bytes, algorithm 1, then one MPI.
    const std::string pkesk = std::string("\x03\x01\x02\x03\x04\x05\x06\x07\x08\x01", 10) + mpi("\x42");
    // The s2k count byte 0x60 expands to 16 << 12 = 65536.
    const std::string skesk = std::string("\x04\x09\x03\x02", 4) + "saltsalt" + "\x60";
    // The final byte 1 makes this one-pass signature the last.
    const std::string onepass = std::string("\x03\x00\x08\x01", 4) + "\x11\x22\x33\x44\x55\x66\x77\x88" + "\x01";
    // Eight packets follow in order: compressed, encrypted with MDC (18), plain encrypted (9), MDC
    // (19), control (63) and trust (12).
    ByteReader r(new_packet(1, pkesk) + new_packet(3, skesk) + new_packet(4, onepass) + new_packet(8, "\x01zzzz") +
                 new_packet(18, "\x01" + std::string(50, 'e')) + new_packet(9, std::string(30, 'e')) +
                 new_packet(19, std::string(20, 'm')) + new_packet(63, "ctl") + new_packet(12, "tr"));
    pgp_packet p;
    ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
    EXPECT_EQ(std::get<pgp_pubkey_enc>(p.body).keyid, 0x0102030405060708u);
    EXPECT_EQ(std::get<pgp_pubkey_enc>(p.body).algo, 1);
    ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
    EXPECT_EQ(std::get<pgp_symkey_enc>(p.body).cipher, 9);
    EXPECT_EQ(std::get<pgp_symkey_enc>(p.body).s2k.mode, 3);
    EXPECT_EQ(std::get<pgp_symkey_enc>(p.body).s2k.count, 65536u);
    ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
    EXPECT_EQ(std::get<pgp_onepass_sig>(p.body).keyid, 0x1122334455667788u);
    EXPECT_TRUE(std::get<pgp_onepass_sig>(p.body).last);
    ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
    EXPECT_EQ(std::get<pgp_compressed>(p.body).algo, 1);
    ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
    EXPECT_TRUE(std::get<pgp_encrypted>(p.body).mdc);
    // length counts the body after the one-byte version of tag 18: 51 - 1 = 50. Tag 9 has no such
    // byte, so its length is all 30.
    EXPECT_EQ(std::get<pgp_encrypted>(p.body).length, 50u);
    ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
    EXPECT_FALSE(std::get<pgp_encrypted>(p.body).mdc);
    EXPECT_EQ(std::get<pgp_encrypted>(p.body).length, 30u);
    ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
    EXPECT_EQ(p.tag, PGP_MDC);
    ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
    EXPECT_EQ(std::get<pgp_control>(p.body).data, "ctl");
    ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
    EXPECT_EQ(p.tag, PGP_TRUST);
    EXPECT_EQ(packet_read(r.get(), &p), PGP_END);
}

// Stopping at compressed or encrypted data: it is left unread, however
// long, and is what the reader gives next.
TEST(MessagePackets, ReadingToDataLeavesTheDataUnread) {
    // head is the byte that precedes the data for tags 8 and 18, and is empty for tag 9. After the
    // call, the reader's next byte is the D of DATA.
    for (const auto& [tag, head] : {std::pair{8, std::string("\x01")}, {18, std::string("\x01")}, {9, std::string()}}) {
        SCOPED_TRACE(tag);
        ByteReader r(new_packet(tag, head + "DATA"));
        pgp_packet p;
        ASSERT_EQ(packet_read_to_data(r.get(), &p), PGP_OK);
        EXPECT_EQ(p.tag, tag);
        EXPECT_EQ(iobuf_get(r.get()), 'D');
        // Released before p is reused for the next case.
        packet_release(&p);
    }
    // Other packets, literal data too, are read whole as before.
    ByteReader r(new_packet(13, "Alice") + new_packet(11, std::string("b\x01n\0\0\0\0", 7) + "text") +
                 new_packet(8, "\x01zz"));
    pgp_packet p;
    ASSERT_EQ(packet_read_to_data(r.get(), &p), PGP_OK);
    EXPECT_EQ(uid_of(p).text, "Alice");
    ASSERT_EQ(packet_read_to_data(r.get(), &p), PGP_OK);
    EXPECT_EQ(p.tag, PGP_LITERAL);
    ASSERT_EQ(packet_read_to_data(r.get(), &p), PGP_OK);
    EXPECT_EQ(p.tag, PGP_COMPRESSED);
    EXPECT_EQ(iobuf_get(r.get()), 'z');
    packet_release(&p);
}

TEST(Reader, NoPathNoReaderAndSeekDropsFilters) {
    // Null, empty, missing, directory and FIFO paths all give nullptr. For the FIFO this happens
    // without blocking on a writer.
    EXPECT_EQ(iobuf_open_path(nullptr), nullptr);
    EXPECT_EQ(iobuf_open_path(""), nullptr);
    TempDir dir;
    EXPECT_EQ(iobuf_open_path(dir.file("missing").c_str()), nullptr);
    EXPECT_EQ(iobuf_open_path(dir.path().c_str()), nullptr);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(iobuf_open_path(dir.file("fifo").c_str()), nullptr);  // and no hang

    // The two packets are 7 and 8 bytes (two-byte headers, bodies of 5 and 6), so the length is 15
    // and seeking to 7 lands on "second". The message shows the seek pops a filter from this
    // reader.
    ByteReader r(new_packet(13, "first") + new_packet(13, "second"), true);
    EXPECT_EQ(iobuf_file_length(r.get()), 15u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(iobuf_seek(r.get(), 7), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("pop_filter called in iobuf_seek"), std::string::npos);
    pgp_packet p;
    ASSERT_EQ(packet_read(r.get(), &p), PGP_OK);
    EXPECT_EQ(uid_of(p).text, "second");
}

TEST(KeyPackets, EccKeysCountTheBitsOfTheirCurve) {
    // Keys of gpg 2.2 on each curve it offers; its own listing gives the
    // size of the curve in the third field.
    TempDir home;
    // gpg expects its home directory to be private to the user.
    chmod(home.path().c_str(), 0700);
    // Batch mode with a loopback pinentry and an empty passphrase, so key generation asks nothing.
    const std::string gpg2 = "/usr/bin/gpg --homedir '" + home.path() +
                             "' --batch --pinentry-mode loopback --passphrase '' ";
    // future-default: Ed25519 with a Curve25519 subkey.
    for (const char* algo : {"future-default", "nistp256", "nistp384", "nistp521"}) {
        const std::string uid = std::string("Curve ") + algo + " <" + algo + "@example.org>";
        ASSERT_EQ(std::system((gpg2 + "--quick-gen-key '" + uid + "' " + algo + " default never 2>/dev/null").c_str()),
                  0)
            << algo;
    }
    ASSERT_EQ(std::system((gpg2 + "--export > '" + home.file("ring") + "' 2>/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((gpg2 + "--with-colons -k > '" + home.file("list") + "' 2>/dev/null").c_str()), 0);
    // Stops the daemons gpg started for this home. Its result is not checked.
    std::system(("gpgconf --homedir '" + home.path() + "' --kill all 2>/dev/null").c_str());
    std::vector<std::string> listed_bits;
    const std::string listing = read_file(home.file("list"));
    // Walks the listing line by line; a last line without a newline ends the loop.
    for (size_t at = 0; at < listing.size();) {
        const size_t end = listing.find('\n', at);
        const std::string line = listing.substr(at, end - at);
        at = end == std::string::npos ? listing.size() : end + 1;
        if (line.rfind("pub:", 0) == 0 || line.rfind("sub:", 0) == 0) {
            // f2 is where the third colon-separated field starts, which holds the key size. For a
            // "pub:u:255:..." line it yields "255".
            const size_t f2 = line.find(':', line.find(':') + 1) + 1;
            listed_bits.push_back(line.substr(f2, line.find(':', f2) - f2));
        }
    }
    ByteReader r(read_file(home.file("ring")));
    std::vector<std::string> read_bits;
    pgp_packet p;
    // Skipped packets are read past as well, and only PGP_INVALID fails. Primary keys and subkeys
    // both add bits, in file order, which matches the order of the listing.
    for (int rc; (rc = packet_read(r.get(), &p)) != PGP_END;) {
        ASSERT_NE(rc, PGP_INVALID);
        if (const auto* k = std::get_if<pgp_key>(&p.body)) read_bits.push_back(std::to_string(k->bits()));
    }
    EXPECT_EQ(read_bits, listed_bits);
    // Ed25519 and its Curve25519 subkey give 255 each, then 256, 384 and 521 for the NIST curves.
    EXPECT_EQ(read_bits, (std::vector<std::string>{"255", "255", "256", "384", "521"}));
}
