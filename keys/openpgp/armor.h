// ASCII armor on the read side: finds the armored blocks of a text, checks
// their CRC-24 and hands on the packet bytes. Clear-signed text is handed on
// framed as packets: a control packet (tag 63) whose body is
// armor_clearsig_marker followed by the hash algorithm numbers of its
// "Hash:" headers, then the text as a literal-data packet (lines joined with
// CR LF), then the signature's packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "iobuf.h"

inline constexpr uint8_t armor_clearsig_marker = 1;
inline constexpr size_t armor_max_line = 20000;

// CRC-24 of RFC 4880 over len bytes, continuing from crc (start with
// crc24_init).
inline constexpr uint32_t crc24_init = 0xB704CE;
uint32_t crc24_update(uint32_t crc, const uint8_t* data, size_t len);

// True when the reader's next byte starts text rather than a packet that
// binary OpenPGP data begins with. Consumes nothing.
bool armor_present(iobuf* reader);

std::unique_ptr<iobuf_filter> armor_filter_new();
