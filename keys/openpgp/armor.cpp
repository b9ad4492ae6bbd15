/*
 * Decodes ASCII armor into the OpenPGP packet bytes it carries, as a filter over a lower byte
 * source. fill asks read_line for one line at a time and passes it to the handler for the current
 * state: search for a BEGIN line, then its headers, then radix-64 body or clear-signed text. Each
 * handler appends output to out_, which fill copies out on later calls. Body bytes feed a running
 * CRC-24 that the "=" line must match. Clear-signed text becomes a control packet plus
 * literal-data packets, and its signature block is decoded as a normal body.
 */
#include "armor.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "diag.h"

namespace {

// Each byte value is shifted to the top of the 24-bit register, then given eight rounds of
// shift-left, XORing the feedback value whenever bit 23 is set.
const std::array<uint32_t, 256> crc_table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 16;
        for (int b = 0; b < 8; ++b) c = (c << 1) ^ ((c & 0x800000) ? 0x864CFB : 0);
        t[i] = c & 0xFFFFFF;
    }
    return t;
}();

// Index 3 is clear-signed text.
constexpr std::string_view header_labels[] = {
    "BEGIN PGP MESSAGE",    "BEGIN PGP PUBLIC KEY BLOCK", "BEGIN PGP SIGNATURE",
    "BEGIN PGP SIGNED MESSAGE", "BEGIN PGP ARMORED FILE", "BEGIN PGP PRIVATE KEY BLOCK",
    "BEGIN PGP SECRET KEY BLOCK",
};
constexpr int clearsig_index = 3;
constexpr int signature_index = 2;

struct hash_name {
    std::string_view name;
    uint8_t algo;
};
// RFC 4880 names; the SHA-2 family is accepted too, since current engines
// pick it for clear-signed text.
constexpr hash_name hash_names[] = {
    {"RIPEMD160", 3}, {"SHA1", 2},     {"MD5", 1},       {"TIGER192", 6}, {"TIGER", 6},
    {"SHA224", 11},   {"SHA256", 8},   {"SHA384", 9},    {"SHA512", 10},
};

// Maps the radix-64 alphabet to 0..63. Anything else, including the '=' pad, gives -1.
int radix64_value(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// '=' is allowed because padding may end a data line. An empty line passes, so callers check
// emptiness themselves.
bool is_radix64_line(std::string_view line) {
    for (const char c : line)
        if (radix64_value(static_cast<uint8_t>(c)) < 0 && c != '=') return false;
    return true;
}

// The header index a line names, or -1.
int header_index(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Needs five dashes at each end around a label; the label is matched exactly against
    // header_labels.
    if (line.size() < 15 || line.substr(0, 5) != "-----" || line.substr(line.size() - 5) != "-----")
        return -1;
    const std::string_view label = line.substr(5, line.size() - 10);
    for (int i = 0; i < static_cast<int>(std::size(header_labels)); ++i)
        if (label == header_labels[i]) return i;
    return -1;
}

std::string_view trim_right(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Example: 100 is one byte, 100. 200 becomes 192 and 8, since 200-192=8. 10000 becomes 0xFF and
// then four big-endian bytes. The two-byte form reaches 8383, whose first byte is 192+31=223.
void append_new_length(std::string& out, size_t len) {
    if (len < 192) {
        out += static_cast<char>(len);
    } else if (len < 8384) {
        len -= 192;
        out += static_cast<char>(192 + (len >> 8));
        out += static_cast<char>(len & 0xFF);
    } else {
        out += '\xFF';
        for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((len >> s) & 0xFF);
    }
}

class armor_reader final : public iobuf_filter {
public:
    long fill(iobuf_source& below, uint8_t* out, size_t size) override;

private:
    // search skips text before armor. A blank line ends headers. The body runs until a "=" or
    // "-----" line. done and failed are final.
    enum class state { search, headers, text, body, done, failed };

    // One line without its LF; false at the end of the data. ended_lf tells
    // whether the LF was there.
    bool read_line(iobuf_source& below, bool* ended_lf);
    void on_line(bool ended_lf);
    void on_search_line(bool ended_lf);
    void on_header_line();
    void on_text_line();
    void on_body_line();
    void on_crc_line(std::string_view rest);
    void start_body();
    void on_end_of_data();
    void fail() { state_ = state::failed; }
    void flush_text(bool final);

    state state_ = state::search;
    std::string line_;
    std::string out_;  // bytes ready to hand on
    size_t out_pos_ = 0;
    bool found_any_ = false;
    // Index into header_labels of the current block, or -1 before one is found.
    int kind_ = -1;
    bool clearsig_ = false;        // inside clear-signed text and its signature
    bool dash_escaped_ = true;
    std::string hash_algos_;       // from the "Hash:" headers
    std::string text_;             // literal-data bytes not yet framed
    bool text_started_ = false;    // a partial chunk was already handed on
    bool first_text_line_ = true;
    // Up to three 6-bit values gathered toward the next three bytes; quad_count_ says how many.
    uint32_t quad_ = 0;
    int quad_count_ = 0;
    // Set by '='. Until start_body runs again, later characters yield no bytes.
    bool padded_ = false;
    uint32_t crc_ = crc24_init;
};

bool armor_reader::read_line(iobuf_source& below, bool* ended_lf) {
    line_.clear();
    *ended_lf = false;
    for (;;) {
        const int c = below.get();
        // A last line without LF still counts. *ended_lf stays false, so such a line can't open a
        // block.
        if (c == -1) return !line_.empty();
        if (c == '\n') {
            *ended_lf = true;
            return true;
        }
        // On the length limit this returns false with the state failed, so fill skips
        // on_end_of_data and returns -1 on its next pass.
        if (line_.size() >= armor_max_line) {
            pgp_log("invalid armor: line longer than %d characters\n", static_cast<int>(armor_max_line));
            fail();
            return false;
        }
        line_ += static_cast<char>(c);
    }
}

long armor_reader::fill(iobuf_source& below, uint8_t* out, size_t size) {
    // Lines are read until one yields output. Example: with 10 bytes ready and size 4, three calls
    // return 4, 4 and 2. Only then is the next line read.
    while (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
        if (state_ == state::done) return 0;
        if (state_ == state::failed) return -1;
        bool ended_lf = false;
        if (read_line(below, &ended_lf))
            on_line(ended_lf);
        else if (state_ != state::failed)
            on_end_of_data();
    }
    const size_t n = std::min(size, out_.size() - out_pos_);
    std::memcpy(out, out_.data() + out_pos_, n);
    out_pos_ += n;
    return static_cast<long>(n);
}

void armor_reader::on_line(bool ended_lf) {
    switch (state_) {
    case state::search: on_search_line(ended_lf); break;
    case state::headers: on_header_line(); break;
    case state::text: on_text_line(); break;
    case state::body: on_body_line(); break;
    default: break;
    }
}

void armor_reader::on_search_line(bool ended_lf) {
    // A BEGIN line only counts when it ended with LF.
    const int index = ended_lf ? header_index(line_) : -1;
    if (index < 0) return;
    found_any_ = true;
    kind_ = index;
    if (index == clearsig_index) {
        clearsig_ = true;
        dash_escaped_ = true;
        hash_algos_.clear();
    }
    state_ = state::headers;
}

void armor_reader::on_header_line() {
    const std::string_view line = trim_right(line_);
    const size_t colon = line.find(':');
    // gpg1 reads radix-64 that follows the armor line without a blank line;
    // such a line has no colon and nothing outside the alphabet.
    if (!line.empty() && colon == std::string_view::npos && kind_ != clearsig_index && is_radix64_line(line)) {
        pgp_log("invalid armor header: %.*s\n", static_cast<int>(line.size()), line.data());
        // The line already holds data, so it is decoded here as the first body line.
        start_body();
        on_body_line();
        return;
    }
    if (line.empty()) {
        if (kind_ == clearsig_index) {
            // The control packet announces clear-signed text and its hashes.
            out_ += '\xFF';
            append_new_length(out_, 1 + hash_algos_.size());
            out_ += static_cast<char>(armor_clearsig_marker);
            out_ += hash_algos_;
            // Starts the literal-data body with format 't', an empty file name and a zero date.
            text_.assign("t\0\0\0\0\0", 6);
            text_started_ = false;
            first_text_line_ = true;
            state_ = state::text;
        } else {
            start_body();
        }
        return;
    }
    // "Key: value"; an empty value ("Comment:") is still a header.
    if (colon == std::string_view::npos) {
        pgp_log("invalid armor header: %.*s\n", static_cast<int>(line.size()), line.data());
        fail();
        return;
    }
    if (kind_ != clearsig_index) {
        // Headers say nothing the packets need: an odd one is passed over.
        if (colon == 0) pgp_log("unknown armor header: %.*s\n", static_cast<int>(line.size()), line.data());
        return;
    }
    const std::string_view key = line.substr(0, colon + 1);
    // The key keeps its colon, so it is compared with the colon included.
    if (key == "NotDashEscaped:") {
        dash_escaped_ = false;
        return;
    }
    if (key != "Hash:") {
        pgp_log("invalid clearsig header\n");
        fail();
        return;
    }
    std::string_view rest = line.substr(colon + 1);
    // Names are split on spaces, tabs and commas. Example: "SHA256, SHA1" stores bytes 8 then 2.
    // Repeats are kept, and any name past the sixteenth is dropped without error.
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of(" \t,");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const size_t end = std::min(rest.find_first_of(" \t,"), rest.size());
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        const hash_name* found = nullptr;
        for (const auto& h : hash_names)
            if (h.name == word) found = &h;
        if (!found) {
            pgp_log("invalid clearsig header\n");
            fail();
            return;
        }
        if (hash_algos_.size() < 16) hash_algos_ += static_cast<char>(found->algo);
    }
}

void armor_reader::start_body() {
    quad_ = 0;
    quad_count_ = 0;
    padded_ = false;
    crc_ = crc24_init;
    state_ = state::body;
}

void armor_reader::flush_text(bool final) {
    // Partial chunks of 4096 bytes while more follows, a definite length for
    // the last piece.
    constexpr size_t chunk = 4096;
    // The strict '>' keeps up to 4096 bytes for the definite-length piece. Example: 5000 bytes
    // send one 4096-byte chunk and keep 904. On the final call 904 is written as 194, 200.
    while (text_.size() > chunk) {
        if (!text_started_) out_ += '\xCB';  // new-format literal data
        text_started_ = true;
        // Partial-length byte for 2^12 = 4096 bytes.
        out_ += static_cast<char>(224 + 12);
        out_.append(text_, 0, chunk);
        text_.erase(0, chunk);
    }
    if (!final) return;
    // When no chunk was sent, the packet tag goes before the definite length.
    if (!text_started_) out_ += '\xCB';
    append_new_length(out_, text_.size());
    out_ += text_;
    text_.clear();
}

void armor_reader::on_text_line() {
    std::string_view line = trim_right(line_);
    // Checked on the trimmed line, so trailing spaces don't hide the marker.
    if (header_index(line) == signature_index) {
        flush_text(true);
        kind_ = signature_index;
        state_ = state::headers;
        return;
    }
    if (header_index(line) == clearsig_index) {
        pgp_log("nested clear text signatures\n");
        fail();
        return;
    }
    if (dash_escaped_ && line.substr(0, 2) == "- ") line.remove_prefix(2);
    // Lines are joined with CRLF, and the last line gets no line break.
    if (!first_text_line_) text_ += "\r\n";
    first_text_line_ = false;
    text_ += line;
    flush_text(false);
}

void armor_reader::on_body_line() {
    const std::string_view line = line_;
    if (!line.empty() && line[0] == '=') {
        on_crc_line(line.substr(1));
        return;
    }
    if (line.substr(0, 5) == "-----") {
        // The checksum line is optional; the line may begin the next block.
        clearsig_ = false;
        state_ = state::search;
        // The dashed line is re-read as a possible BEGIN line. A matching label opens a new block;
        // anything else is skipped like ordinary text.
        on_search_line(true);
        return;
    }
    const size_t start = out_.size();
    for (const char ch : line) {
        const auto c = static_cast<uint8_t>(ch);
        if (padded_) break;
        if (c == '=') {
            // Padding ends the data: keep the whole bytes of the last group.
            if (quad_count_ == 2) out_ += static_cast<char>((quad_ >> 4) & 0xFF);
            if (quad_count_ == 3) {
                out_ += static_cast<char>((quad_ >> 10) & 0xFF);
                out_ += static_cast<char>((quad_ >> 2) & 0xFF);
            }
            quad_count_ = 0;
            padded_ = true;
            break;
        }
        const int v = radix64_value(c);
        if (v < 0) {
            if (c != ' ' && c != '\t' && c != '\r') pgp_log("invalid radix64 character %02x skipped\n", c);
            continue;
        }
        quad_ = (quad_ << 6) | static_cast<uint32_t>(v);
        if (++quad_count_ == 4) {
            // Example: "QUJD" is values 16, 20, 9, 3, so quad is 0x414243 and the bytes are "ABC".
            out_ += static_cast<char>((quad_ >> 16) & 0xFF);
            out_ += static_cast<char>((quad_ >> 8) & 0xFF);
            out_ += static_cast<char>(quad_ & 0xFF);
            quad_ = 0;
            quad_count_ = 0;
        }
    }
    // Only the bytes this line added go into the CRC. start_body resets it for each block.
    crc_ = crc24_update(crc_, reinterpret_cast<const uint8_t*>(out_.data()) + start, out_.size() - start);
}

void armor_reader::on_crc_line(std::string_view rest) {
    rest = trim_right(rest);
    if (rest.size() < 4) {
        pgp_log("premature eof (in CRC)\n");
        fail();
        return;
    }
    uint32_t crc = 0;
    // Only the first four characters are read. They hold 24 bits, and anything after them is
    // ignored.
    for (size_t i = 0; i < 4; ++i) {
        const int v = radix64_value(static_cast<uint8_t>(rest[i]));
        if (v < 0) {
            pgp_log("malformed CRC\n");
            fail();
            return;
        }
        crc = (crc << 6) | static_cast<uint32_t>(v);
    }
    if (crc != crc_) {
        pgp_log("CRC error; %06lx - %06lx\n", static_cast<unsigned long>(crc_), static_cast<unsigned long>(crc));
        fail();
        return;
    }
    // Another armored block may follow.
    clearsig_ = false;
    state_ = state::search;
}

void armor_reader::on_end_of_data() {
    // Running out in headers, text or body fails. Only the search state ends cleanly.
    if (state_ != state::search) {
        pgp_log("premature eof (no CRC)\n");
        fail();
        return;
    }
    // No block at all is logged but still ends as done, with no output.
    if (!found_any_) {
        pgp_log("no valid OpenPGP data found.\n");
        pgp_log("[GNUPG:] NODATA 1\n");
    }
    state_ = state::done;
}

}  // namespace

uint32_t crc24_update(uint32_t crc, const uint8_t* data, size_t len) {
    // Table-driven update kept within 24 bits. The top byte of the register, XORed with the data
    // byte, picks the table entry.
    for (size_t i = 0; i < len; ++i) crc = ((crc << 8) ^ crc_table[((crc >> 16) ^ data[i]) & 0xFF]) & 0xFFFFFF;
    return crc;
}

bool armor_present(iobuf* reader) {
    // A null reader or empty input means no armor.
    const int c = reader ? iobuf_peek(reader) : -1;
    if (c == -1) return false;
    // A first byte without the high bit can't start a packet, so it is taken as armor.
    if (!(c & 0x80)) return true;
    // Bit 6 set takes the tag from the low six bits; otherwise it comes from bits 5 to 2.
    const int tag = (c & 0x40) ? (c & 0x3F) : ((c >> 2) & 0x0F);
    switch (tag) {
    // A tag in this set is read as binary packet data. Any other tag is treated as armor.
    case 1: case 2: case 3: case 4: case 5: case 6:
    case 8: case 9: case 10: case 11:
    case 16: case 61:
        return false;
    default:
        return true;
    }
}

std::unique_ptr<iobuf_filter> armor_filter_new() { return std::make_unique<armor_reader>(); }
