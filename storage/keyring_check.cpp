#include "keyring_check.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include <openssl/crypto.h>

namespace {

constexpr off_t k_trust_record = 40;

// The key packet tags (RFC 4880 4.3) a ring of each kind holds.
struct key_tags {
    int primary;
    int subkey;
};
constexpr key_tags k_public_tags{6, 14};
constexpr key_tags k_secret_tags{5, 7};

struct packet_frame {
    int tag;
    size_t end;  // offset just past the body
};

// The packet whose header starts at offset at, or nothing when the header
// is not a packet header, its length is not definite (keyrings hold none)
// or the body runs past the end.
std::optional<packet_frame> frame_at(std::string_view bytes, size_t at) {
    const auto byte = [&](size_t i) -> size_t { return static_cast<unsigned char>(bytes[i]); };
    const size_t left = bytes.size() - at;
    const size_t first = byte(at);
    if (!(first & 0x80) || left < 2) return std::nullopt;
    int tag;
    size_t header, length = 0;
    // The big-endian length field, where the header has one.
    size_t field = at + 1, width = 0;
    if (first & 0x40) {
        tag = static_cast<int>(first & 0x3f);
        const size_t l1 = byte(at + 1);
        if (l1 < 192) {
            header = 2, length = l1;
        } else if (l1 < 224) {
            if (left < 3) return std::nullopt;
            header = 3, length = ((l1 - 192) << 8) + byte(at + 2) + 192;
        } else if (l1 == 255) {
            header = 6, field = at + 2, width = 4;
        } else {
            return std::nullopt;  // partial body length
        }
    } else {
        tag = static_cast<int>((first >> 2) & 0x0f);
        if ((first & 3) == 3) return std::nullopt;  // indeterminate length
        width = size_t{1} << (first & 3);
        header = 1 + width;
    }
    if (left < header) return std::nullopt;
    for (size_t i = 0; i < width; ++i) length = (length << 8) | byte(field + i);
    if (tag == 0 || length > left - header) return std::nullopt;
    return packet_frame{tag, at + header + length};
}

bool frames_whole(const std::string& bytes, key_tags own, key_tags other) {
    for (size_t at = 0; at < bytes.size();) {
        const auto packet = frame_at(bytes, at);
        if (!packet || (at == 0 && packet->tag != own.primary) || packet->tag == other.primary ||
            packet->tag == other.subkey)
            return false;
        at = packet->end;
    }
    return true;
}

bool key_blocks_whole(const std::string& path, key_tags own, key_tags other) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool whole = !in.bad() && frames_whole(bytes, own, other);
    // A secret keyring may hold unprotected keys.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return whole;
}

bool trust_db_whole(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < k_trust_record ||
        st.st_size % k_trust_record != 0)
        return false;
    char version[4] = {};
    std::ifstream in(path, std::ios::binary);
    return in.read(version, sizeof version) && version[0] == 1 && std::string(version + 1, 3) == "gpg";
}

}  // namespace

bool KeyringIsWhole(const std::string& path, keyring_kind kind) {
    switch (kind) {
    case keyring_kind::public_keys: return key_blocks_whole(path, k_public_tags, k_secret_tags);
    case keyring_kind::secret_keys: return key_blocks_whole(path, k_secret_tags, k_public_tags);
    case keyring_kind::trust_db: return trust_db_whole(path);
    }
    return false;
}
