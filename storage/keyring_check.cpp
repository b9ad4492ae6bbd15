#include "keyring_check.h"

#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "iobuf.h"
#include "keyblock.h"
#include "packet.h"

namespace {

constexpr off_t k_trust_record = 40;

bool key_blocks_whole(const std::string& path, int primary_tag) {
    iobuf* reader = iobuf_open_path(path.c_str());
    if (!reader) return false;
    pgp_packet pending;
    std::vector<pgp_packet> block;
    int rc = 0;
    bool whole = true;
    while (whole && (rc = read_block(reader, &pending, &block)) == 0) whole = block.front().tag == primary_tag;
    if (whole) whole = rc == -1 && !iobuf_error(reader);
    packet_release(&pending);
    iobuf_close(reader);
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
    case keyring_kind::public_keys: return key_blocks_whole(path, PGP_PUBLIC_KEY);
    case keyring_kind::secret_keys: return key_blocks_whole(path, PGP_SECRET_KEY);
    case keyring_kind::trust_db: return trust_db_whole(path);
    }
    return false;
}
