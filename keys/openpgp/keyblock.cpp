#include "keyblock.h"

#include "diag.h"

namespace {

bool is_primary_key(int tag) { return tag == PGP_PUBLIC_KEY || tag == PGP_SECRET_KEY; }

bool is_key_revocation(const pgp_packet& p) {
    const auto* sig = std::get_if<pgp_signature>(&p.body);
    return sig && sig->sig_class == 0x20;
}

// What a packet held in a block costs: its record and the body it came from.
size_t packet_cost(const pgp_packet& p) { return sizeof(pgp_packet) + p.length; }

// Collects the packets of one block up to its bounds and counts the rest.
class bounded_block {
public:
    explicit bounded_block(std::vector<pgp_packet>* block) : block_(block) {}
    ~bounded_block() {
        if (dropped_) pgp_log("read_block: keyblock too large: %zu packets skipped\n", dropped_);
    }
    bounded_block(const bounded_block&) = delete;
    bounded_block& operator=(const bounded_block&) = delete;
    void add(pgp_packet&& p) {
        if (dropped_ || block_->size() >= keyblock_max_packets || bytes_ + packet_cost(p) > keyblock_max_bytes) {
            ++dropped_;
            return;
        }
        bytes_ += packet_cost(p);
        block_->push_back(std::move(p));
    }

private:
    std::vector<pgp_packet>* block_;
    size_t bytes_ = 0;
    size_t dropped_ = 0;
};

// A pending packet with this tag stands for the error that ended the data
// after the block handed out last; every later call reports it.
constexpr int error_pending = -1;

}  // namespace

int read_block(iobuf* reader, pgp_packet* pending, std::vector<pgp_packet>* block) {
    block->clear();
    if (pending->tag == error_pending) return 32;
    bounded_block bounded(block);
    if (pending->tag) {
        bounded.add(std::move(*pending));
        packet_release(pending);
    }
    pgp_packet p;
    for (;;) {
        const int rc = packet_read(reader, &p);
        if (rc == PGP_END) return block->empty() ? -1 : 0;
        if (rc == PGP_SKIPPED) continue;
        if (rc != PGP_OK) {
            pgp_log("read_block: read error: %d\n", rc);
            // The damage may lie inside the block being read: a key built from
            // its first packets could miss its revocations or its expiry.
            block->clear();
            packet_release(pending);
            pending->tag = error_pending;
            return 32;
        }
        if (is_primary_key(p.tag)) {
            if (!block->empty()) {
                *pending = std::move(p);
                return 0;
            }
            bounded.add(std::move(p));
        } else if (block->empty()) {
            if (!is_key_revocation(p)) continue;
            bounded.add(std::move(p));
            return 0;
        } else if (p.tag != PGP_TRUST) {
            bounded.add(std::move(p));
        }
    }
}
