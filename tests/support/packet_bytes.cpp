/*
 * Builds OpenPGP packet bytes by hand, and opens the iobuf reader on them through a temporary
 * file.
 */
#include "packet_bytes.h"

#include <stdexcept>

#include "armor.h"

namespace testsupport {

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string new_length(size_t n) {
    if (n < 192) return std::string(1, static_cast<char>(n));
    // Two-octet form: 200 gives 192 + 0 and 8, that is C0 08; 8383, the largest, gives 223 and
    // 255.
    if (n < 8384) return {static_cast<char>(192 + ((n - 192) >> 8)), static_cast<char>((n - 192) & 0xFF)};
    return "\xFF" + be32(static_cast<uint32_t>(n));
}

std::string new_packet(int tag, const std::string& body) {
    return std::string(1, static_cast<char>(0xC0 | tag)) + new_length(body.size()) + body;
}

std::string old_packet(int tag, const std::string& body, int length_type) {
    // Old header octet: bit 7 set, the tag in bits 2 to 5, the length type in the low two bits;
    // type 3 adds no length bytes.
    std::string out(1, static_cast<char>(0x80 | (tag << 2) | length_type));
    const size_t n = body.size();
    if (length_type == 0) out += static_cast<char>(n);
    if (length_type == 1) out += {static_cast<char>(n >> 8), static_cast<char>(n)};
    if (length_type == 2) out += be32(static_cast<uint32_t>(n));
    return out + body;
}

std::string mpi(const std::string& magnitude) {
    unsigned bits = static_cast<unsigned>(magnitude.size()) * 8;
    // Drops one bit for each leading zero of the first byte: magnitude 01 00 has 16 bits less 7,
    // so 9.
    for (unsigned char top = static_cast<unsigned char>(magnitude[0]); !(top & 0x80); top <<= 1) --bits;
    return std::string{static_cast<char>(bits >> 8), static_cast<char>(bits)} + magnitude;
}

ByteReader::ByteReader(const std::string& bytes, bool armored) {
    write_file(path(), bytes);
    reader_ = iobuf_open_path(path().c_str());
    if (!reader_) throw std::runtime_error("cannot open " + path());
    // The armor filter sits on top of the file, so reads return dearmored bytes.
    if (armored) iobuf_push_filter(reader_, armor_filter_new());
}

ByteReader::~ByteReader() { iobuf_close(reader_); }

}  // namespace testsupport
