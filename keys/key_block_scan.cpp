#include "key_block_scan.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <optional>

#include "armor.h"
#include "iobuf.h"
#include "packet.h"

namespace {

// ECDH, ECDSA, EdDSA.
bool IsEllipticCurve(int algo) { return algo == 18 || algo == 19 || algo == 22; }

struct raw_packet {
    int tag = 0;
    size_t start = 0, body = 0, end = 0;
};

// The next packet's bounds in binary data; nullopt when the header is
// damaged, the length runs past the data or uses partial lengths (which no
// key packet does).
std::optional<raw_packet> NextPacket(const std::string& d, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(d[i]); };
    if (at >= d.size() || !(byte(at) & 0x80)) return std::nullopt;
    raw_packet p;
    p.start = at;
    const uint8_t head = byte(at);
    size_t pos = at + 1;
    uint64_t length = 0;
    if (head & 0x40) {
        p.tag = head & 0x3f;
        if (pos >= d.size()) return std::nullopt;
        const uint8_t o1 = byte(pos++);
        if (o1 < 192) {
            length = o1;
        } else if (o1 < 224) {
            if (pos >= d.size()) return std::nullopt;
            length = ((o1 - 192u) << 8) + byte(pos++) + 192u;
        } else if (o1 == 255) {
            if (pos + 4 > d.size()) return std::nullopt;
            for (int i = 0; i < 4; ++i) length = (length << 8) | byte(pos++);
        } else {
            return std::nullopt;
        }
    } else {
        p.tag = (head >> 2) & 0x0f;
        const int type = head & 3;
        if (type == 3) {
            length = d.size() - pos;
        } else {
            const int n = 1 << type;
            if (pos + static_cast<size_t>(n) > d.size()) return std::nullopt;
            for (int i = 0; i < n; ++i) length = (length << 8) | byte(pos++);
        }
    }
    if (length > d.size() - pos) return std::nullopt;
    p.body = pos;
    p.end = pos + static_cast<size_t>(length);
    return p;
}

// The public-key algorithm of a key packet's body, 0 when too short.
int KeyAlgorithm(const std::string& d, const raw_packet& p) {
    if (p.end <= p.body) return 0;
    const uint8_t version = static_cast<uint8_t>(d[p.body]);
    const size_t at = p.body + (version < 4 ? 7 : 5);
    return at < p.end ? static_cast<uint8_t>(d[at]) : 0;
}

// The packets of an armored text, or the input itself when it is binary.
// Empty when the armor was damaged.
std::string PacketBytes(const std::string& input) {
    iobuf* reader = iobuf_open_memory(input, "key data");
    std::string out;
    if (armor_present(reader)) {
        iobuf_push_filter(reader, armor_filter_new());
        uint8_t buf[iobuf_buffer_size];
        for (size_t n; (n = iobuf_read(reader, buf, sizeof buf)) > 0;) out.append(reinterpret_cast<char*>(buf), n);
        if (iobuf_error(reader)) {
            OPENSSL_cleanse(out.data(), out.size());
            out.clear();
        }
        OPENSSL_cleanse(buf, sizeof buf);
    } else {
        out = input;
    }
    iobuf_close(reader);
    return out;
}

}  // namespace

KeyBlockScan ScanKeyBlocks(const std::string& input) {
    KeyBlockScan scan;
    std::string packets = PacketBytes(input);
    // A block is kept or left out whole: from its key packet to the next.
    bool keep = true;
    bool wanted_name = false;  // the left-out block's name is still to come
    size_t at = 0;
    while (at < packets.size()) {
        const auto p = NextPacket(packets, at);
        if (!p) break;
        if (p->tag == PGP_PUBLIC_KEY || p->tag == PGP_SECRET_KEY) {
            keep = !IsEllipticCurve(KeyAlgorithm(packets, *p));
            if (keep) {
                ++scan.count;
            } else {
                scan.unsupported.emplace_back();
                wanted_name = true;
            }
        } else if (!keep && wanted_name && p->tag == PGP_USER_ID) {
            scan.unsupported.back().assign(packets, p->body, p->end - p->body);
            wanted_name = false;
        }
        if (keep) scan.keys.append(packets, p->start, p->end - p->start);
        at = p->end;
    }
    if (at != packets.size() || packets.empty()) {
        // Not understood: the engine judges the data itself.
        OPENSSL_cleanse(scan.keys.data(), scan.keys.size());
        scan.keys = input;
        scan.count = 0;
        scan.unsupported.clear();
    }
    OPENSSL_cleanse(packets.data(), packets.size());
    return scan;
}
