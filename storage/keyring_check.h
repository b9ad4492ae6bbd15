// Whether a keyring file found on disk is whole enough to be trusted: a
// file left behind by an interrupted run is used, sealed or stored only
// when it is.
#pragma once

#include <string>

enum class keyring_kind { public_keys, secret_keys, trust_db };

// Key rings: the framing alone, as the engine reads it. Every packet has a
// valid header and a definite length that ends within the file, the first
// packet is the ring's kind of primary key and no key packet of the other
// kind follows (an empty ring is whole). What a packet holds, a
// signature's subpackets for one, is not judged: the engine reads keys that
// our own packet reader may not. The trust database: whole 40-byte records
// behind its version record.
bool KeyringIsWhole(const std::string& path, keyring_kind kind);
