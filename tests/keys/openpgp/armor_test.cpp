/*
 * Tests the armor reader and the clear-signed filter. Texts are fed through a ByteReader and read
 * back with packet_read, and the results are compared with gpg's own binary export of a key from
 * the rich_keys home. read_packets gathers the packet tags, key ids, the last read status and the
 * messages printed to stdout. Broken inputs are made by editing a good armored export, such as
 * replacing its checksum line or cutting it short.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "armor.h"
#include "keyblock.h"
#include "packet_bytes.h"
#include "rich_keys.h"

using namespace testsupport;

namespace {

// end holds the last packet_read result, PGP_END for a clean end. messages holds everything the
// reader printed to stdout while reading.
struct Read {
    std::vector<int> tags;
    std::vector<uint64_t> keyids;  // of key packets and signatures
    int end = 0;
    std::string messages;
};

// Skipped packets do not end the loop; any other result besides PGP_OK does. Stdout capture is
// started before the first read and collected before returning, so every reader message lands in
// messages.
Read read_packets(const std::string& bytes, bool armored = true) {
    ByteReader r(bytes, armored);
    Read out;
    pgp_packet p;
    testing::internal::CaptureStdout();
    for (;;) {
        out.end = packet_read(r.get(), &p);
        if (out.end == PGP_SKIPPED) continue;
        if (out.end != PGP_OK) break;
        out.tags.push_back(p.tag);
        if (const auto* k = std::get_if<pgp_key>(&p.body)) out.keyids.push_back(k->keyid);
        if (const auto* s = std::get_if<pgp_signature>(&p.body)) out.keyids.push_back(s->keyid);
    }
    out.messages = testing::internal::GetCapturedStdout();
    return out;
}

std::string gpg_output(const std::vector<std::string>& words, const std::string& input = {}) {
    std::string out;
    // A non-zero exit from gpg fails the test, but the output gathered so far is still returned.
    EXPECT_EQ(run_gpg1(rich_keys().home, words, input, &out), 0);
    return out;
}

std::string armored_export() { return gpg_output({"--armor", "--export", rich_keys().photo_fpr}); }

// Replaces the first line starting with prefix.
std::string replace_line(std::string text, const std::string& prefix, const std::string& line) {
    // Searching for "\n" + prefix matches only the start of a line after the first, and the +1
    // steps past the newline. The line is replaced up to, not including, its newline. With no
    // match, npos + 1 wraps to 0 and the first line is replaced.
    const size_t at = text.find("\n" + prefix) + 1;
    return text.replace(at, text.find('\n', at) - at, line);
}

}  // namespace

TEST(Crc24, KnownValues) {
    // An empty update returns crc24_init unchanged, so 0xB704CE is the initial value. "123456789"
    // is the usual CRC check string.
    EXPECT_EQ(crc24_update(crc24_init, nullptr, 0), 0xB704CEu);
    EXPECT_EQ(crc24_update(crc24_init, reinterpret_cast<const uint8_t*>("123456789"), 9), 0x21CF02u);
}

TEST(ArmorPresent, LooksAtTheFirstByteOnly) {
    const struct {
        std::string first;
        bool armored;
    } cases[] = {
        {"", false},         {"-----BEGIN", true}, {"\x99", false}, {"\xC6", false}, {"\x85", false},
        {"\xA3", false},     {"\xB4", true},       {"\xCD", true},  {"\xFD", false}, {"\xD0", false},
        {"\xC2", false},     {"\xCE", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ByteReader r(c.first);
        EXPECT_EQ(armor_present(r.get()), c.armored);
        // After armor_present the first byte is still read by iobuf_get, so the check peeks
        // without consuming. An empty input counts as not armored.
        if (!c.first.empty()) {
            EXPECT_EQ(iobuf_get(r.get()), static_cast<unsigned char>(c.first[0]));
        }
    }
}

// The armored and binary exports must give the same packets and key ids with no messages.
// Converting every line end to CRLF must not change the key ids.
TEST(ArmorFilter, ArmoredExportReadsLikeTheBinaryOne) {
    const Read armored = read_packets(armored_export());
    const Read binary = read_packets(gpg_output({"--export", rich_keys().photo_fpr}), false);
    EXPECT_EQ(armored.end, PGP_END);
    EXPECT_EQ(armored.messages, "");
    EXPECT_EQ(armored.tags, binary.tags);
    EXPECT_EQ(armored.keyids, binary.keyids);
    EXPECT_FALSE(armored.tags.empty());

    std::string crlf;
    for (char c : armored_export()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const Read with_crlf = read_packets(crlf);
    EXPECT_EQ(with_crlf.end, PGP_END);
    EXPECT_EQ(with_crlf.keyids, binary.keyids);
}

TEST(ArmorFilter, TwoBlocksInOneTextAreBothRead) {
    const std::string one = armored_export();
    // Text before the first block and between the two blocks is skipped, so twice one block's
    // packets are read.
    const Read r = read_packets("some words first\n" + one + "between\n" + one);
    EXPECT_EQ(r.end, PGP_END);
    EXPECT_EQ(r.tags.size(), 2 * read_packets(one).tags.size());
}

TEST(ArmorFilter, WrongCrcStopsTheReading) {
    const std::string good = armored_export();
    const std::string bad = replace_line(good, "=", "=AAAA");
    // The bad CRC ends the first block with a read error, and the good second block is never
    // reached. At most one block's packets are read.
    const Read r = read_packets(bad + good);
    EXPECT_NE(r.messages.find("CRC error; "), std::string::npos);
    EXPECT_EQ(r.end, PGP_READ_ERROR);
    EXPECT_LE(r.tags.size(), read_packets(good).tags.size());
}

TEST(ArmorFilter, BrokenArmorGivesItsMessage) {
    const std::string good = armored_export();
    const std::string header = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n";
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"no armor", "just text\n", "no valid OpenPGP data found.\n[GNUPG:] NODATA 1\n"},
        {"cut before the CRC", good.substr(0, good.find("\n=") + 1), "premature eof (no CRC)"},
        {"short CRC", replace_line(good, "=", "=ab"), "premature eof (in CRC)"},
        {"bad CRC character", replace_line(good, "=", "=a*bc"), "malformed CRC"},
        {"long line", header + "\n" + std::string(armor_max_line + 1, 'A') + "\n", "invalid armor: line longer than 20000 characters"},
        {"header without value", header + "Comment\n\n", "invalid armor header: Comment"},
        {"text that is not radix-64", header + "Not a header\n\n" + good.substr(good.find("\n\n") + 2),
         "invalid armor header: Not a header"},
        {"clearsig header", "-----BEGIN PGP SIGNED MESSAGE-----\nComment: x\n\ntext\n", "invalid clearsig header"},
        {"clearsig hash", "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA1, WHIRL\n\ntext\n", "invalid clearsig header"},
        {"nested", "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA1\n\na\n-----BEGIN PGP SIGNED MESSAGE-----\n", "nested clear text signatures"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each broken text must print its message somewhere in the output and must not end in
        // PGP_OK. The long line is one character over armor_max_line.
        const Read r = read_packets(c.text);
        EXPECT_NE(r.messages.find(c.message), std::string::npos) << r.messages;
        EXPECT_NE(r.end, PGP_OK);
    }
}

// These variants must read exactly like the good export, ending in PGP_END with the same packets.
// Only the "no key" and missing-blank-line cases may print a message. Each text is also passed to
// gpg --list-packets, which must still find the public key packet.
TEST(ArmorFilter, OddHeadersAndAMissingChecksumAreReadAsTheEngineReadsThem) {
    const std::string good = armored_export();
    const size_t after_begin = good.find('\n') + 1;
    ASSERT_EQ(good[after_begin], '\n');  // the engine writes no headers
    const auto with_headers = [&](const std::string& headers) {
        return std::string(good).insert(after_begin, headers + "\n");
    };
    const size_t crc = good.find("\n=") + 1;
    const struct {
        const char* name;
        std::string text;
        const char* message;  // "" for none
    } cases[] = {
        {"empty value", with_headers("Comment:"), ""},
        {"blank value", with_headers("Comment: "), ""},
        {"empty value, CR", with_headers("Comment:\r"), ""},
        {"two headers", with_headers("Version: GnuPG v1\nComment:"), ""},
        {"unknown headers", with_headers("X-Custom: 1\nCharset: UTF-8"), ""},
        {"no key", with_headers(": value"), "unknown armor header: : value"},
        {"no checksum", std::string(good).erase(crc, good.find('\n', crc) + 1 - crc), ""},
        {"no blank line", std::string(good).erase(after_begin, 1), "invalid armor header: "},
        {"headers and no blank line", with_headers("Comment: x").erase(after_begin + 11, 1), "invalid armor header: "},
    };
    const Read want = read_packets(good);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = read_packets(c.text);
        if (*c.message)
            EXPECT_NE(r.messages.find(c.message), std::string::npos) << r.messages;
        else
            EXPECT_EQ(r.messages, "");
        EXPECT_EQ(r.end, PGP_END);
        EXPECT_EQ(r.keyids, want.keyids);
        EXPECT_EQ(r.tags, want.tags);
        std::string listed;
        run_gpg1(rich_keys().home, {"--list-packets"}, c.text, &listed);
        EXPECT_NE(listed.find(":public key packet:"), std::string::npos);
    }
}

TEST(ArmorFilter, StrayCharactersInTheBodyAreSkipped) {
    const std::string good = armored_export();
    std::string noisy = good;
    // The '*' goes at the start of the radix-64 body, right after the blank line that ends the
    // headers. The reader reports its hex code and skips it, leaving the packets unchanged.
    noisy.insert(noisy.find("\n\n") + 2, "*");
    const Read r = read_packets(noisy);
    EXPECT_NE(r.messages.find("invalid radix64 character 2a skipped"), std::string::npos);
    EXPECT_EQ(r.end, PGP_END);
    EXPECT_EQ(r.tags, read_packets(good).tags);
}

// gpg dash-escapes the text when it clear-signs. The reader must undo that and give a control
// packet (tag 63) carrying the clear-sign marker, then a literal packet. That packet has mode 't',
// an empty file name and a zero date (five zero bytes), and its lines end in CRLF. The "!" makes
// gpg use exactly that key.
TEST(ClearSigned, TextIsUnescapedAndFramedBeforeItsSignature) {
    const std::string text = "- dash line\n-----BEGIN PGP SIGNED MESSAGE-----\nlast line";
    const std::string signed_text =
        gpg_output({"--batch", "--clearsign", "-u", rich_keys().photo_fpr + "!"}, text);
    ByteReader r(signed_text, true);
    std::string bytes(64 * 1024, '\0');
    bytes.resize(iobuf_read(r.get(), reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
    const std::string literal = "t" + std::string(5, '\0') + "- dash line\r\n-----BEGIN PGP SIGNED MESSAGE-----\r\nlast line";
    const std::string expected_start = new_packet(63, std::string(1, static_cast<char>(armor_clearsig_marker)) + "\x08") +
                                       new_packet(11, literal);
    EXPECT_EQ(bytes.substr(0, expected_start.size()), expected_start);

    const Read packets = read_packets(signed_text);
    EXPECT_EQ(packets.tags, (std::vector<int>{PGP_GPG_CONTROL, PGP_LITERAL, PGP_SIGNATURE}));
    EXPECT_EQ(packets.end, PGP_END);
    // A key id is the last 16 hex digits of the 40-digit fingerprint, hence substr(24).
    EXPECT_EQ(pgp_keyid_hex(packets.keyids.back()), rich_keys().photo_fpr.substr(24));
}

// About 300 lines of text still read as the same three packets through to PGP_END.
TEST(ClearSigned, LongTextTravelsInPartialChunks) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + " of a long clear-signed text\n";
    const std::string signed_text =
        gpg_output({"--batch", "--clearsign", "-u", rich_keys().photo_fpr + "!"}, text);
    const Read packets = read_packets(signed_text);
    EXPECT_EQ(packets.tags, (std::vector<int>{PGP_GPG_CONTROL, PGP_LITERAL, PGP_SIGNATURE}));
    EXPECT_EQ(packets.end, PGP_END);
}

// With NotDashEscaped the line "- kept" reaches the literal data as it is. The reader's messages
// are captured and thrown away.
TEST(ClearSigned, NotDashEscapedKeepsTheDashes) {
    const std::string text = "-----BEGIN PGP SIGNED MESSAGE-----\nNotDashEscaped: yes\n\n- kept\n"
                             "-----BEGIN PGP SIGNATURE-----\n\n=twTO\n-----END PGP SIGNATURE-----\n";
    ByteReader r(text, true);
    std::string bytes(1024, '\0');
    testing::internal::CaptureStdout();
    bytes.resize(iobuf_read(r.get(), reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(bytes.find(new_packet(11, "t" + std::string(5, '\0') + "- kept")), std::string::npos);
}
