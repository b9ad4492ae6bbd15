#include "keyblock.h"

#include "diag.h"

namespace {

bool is_primary_key(int tag) { return tag == PGP_PUBLIC_KEY || tag == PGP_SECRET_KEY; }

bool is_key_revocation(const pgp_packet& p) {
    const auto* sig = std::get_if<pgp_signature>(&p.body);
    return sig && sig->sig_class == 0x20;
}

}  // namespace

int read_block(iobuf* reader, pgp_packet* pending, std::vector<pgp_packet>* block) {
    block->clear();
    if (pending->tag) {
        block->push_back(std::move(*pending));
        packet_release(pending);
    }
    pgp_packet p;
    for (;;) {
        const int rc = packet_read(reader, &p);
        if (rc == PGP_END) return block->empty() ? -1 : 0;
        if (rc == PGP_SKIPPED) continue;
        if (rc != PGP_OK) {
            pgp_log("read_block: read error: %d\n", rc);
            block->clear();
            return 32;
        }
        if (is_primary_key(p.tag)) {
            if (!block->empty()) {
                *pending = std::move(p);
                return 0;
            }
            block->push_back(std::move(p));
        } else if (block->empty()) {
            if (!is_key_revocation(p)) continue;
            block->push_back(std::move(p));
            return 0;
        } else if (p.tag != PGP_TRUST) {
            block->push_back(std::move(p));
        }
    }
}
