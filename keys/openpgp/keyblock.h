// Keyblocks: the packets of one key, from its public-key or secret-key
// packet up to the next such packet.
#pragma once

#include <vector>

#include "iobuf.h"
#include "packet.h"

// One keyblock holds at most this many packets, or packets costing this many
// bytes; the rest of a larger block is read and dropped (with a message), so
// memory stays bounded whatever a keyring holds.
inline constexpr size_t keyblock_max_packets = 100000;
inline constexpr size_t keyblock_max_bytes = size_t{64} << 20;

// Reads the next keyblock into block. pending holds the key packet that
// ended the previous block (tag 0 when none) and must be kept between
// calls. Packets before the first key are passed over, except that a key
// revocation signature standing there alone is returned as a block of its
// own; trust packets are dropped. 0 with a block, -1 at the end of the data,
// 32 after a read error or a damaged or cut-off packet: the blocks before
// it have come whole, the block it falls in is dropped, and every later call
// gives 32 too, so a damaged file never reads as whole.
int read_block(iobuf* reader, pgp_packet* pending, std::vector<pgp_packet>* block);
