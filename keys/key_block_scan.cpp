#include "key_block_scan.h"

#include <openssl/crypto.h>

#include <cstdint>

#include "armor.h"
#include "iobuf.h"
#include "packet.h"

namespace {

// The public-key algorithm of a key packet's body, 0 when too short.
int KeyAlgorithm(const std::string& d, const pgp_span& p) {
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
    pgp_span p;
    while (at < packets.size() && pgp_packet_span(packets, at, &p)) {
        if (p.tag == PGP_PUBLIC_KEY || p.tag == PGP_SECRET_KEY) {
            keep = !pgp_is_ecc(KeyAlgorithm(packets, p));
            if (keep) {
                ++scan.count;
            } else {
                scan.unsupported.emplace_back();
                wanted_name = true;
            }
        } else if (!keep && wanted_name && p.tag == PGP_USER_ID) {
            scan.unsupported.back().assign(packets, p.body, p.end - p.body);
            wanted_name = false;
        }
        if (keep) scan.keys.append(packets, p.start, p.end - p.start);
        at = p.end;
    }
    // Bytes after the last whole packet (trailing garbage) go to the engine
    // unless they end a left-out block; the keys before them count as read.
    if (keep && at > 0) scan.keys.append(packets, at, std::string::npos);
    if (at == 0) {
        // Not understood: the engine judges the data itself.
        OPENSSL_cleanse(scan.keys.data(), scan.keys.size());
        scan.keys = input;
        scan.count = 0;
        scan.unsupported.clear();
    }
    OPENSSL_cleanse(packets.data(), packets.size());
    return scan;
}
