// Whether a keyring file found on disk is whole enough to be trusted: a
// file left behind by an interrupted run is used, sealed or stored only
// when it is.
#pragma once

#include <string>

enum class keyring_kind { public_keys, secret_keys, trust_db };

// Key rings: the packet reader reads the whole file as key blocks that each
// begin with the ring's kind of primary key (an empty ring is whole). The
// trust database: whole 40-byte records behind its version record.
bool KeyringIsWhole(const std::string& path, keyring_kind kind);
