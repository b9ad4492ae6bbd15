// Large public keyrings for the benchmarks, made once and kept in the
// user's cache folder between runs.
#pragma once

#include <string>

// The folder holding pubring.gpg (and secring.gpg) with `keys` small RSA
// keys; made on first use (quick, weak randomness: fine for timing).
std::string cached_keyring(int keys);

// Copies the keyring's public ring into the engine home, replacing the one
// there. Only the public ring: keys made here would all be ultimately
// trusted, and a trust database with thousands of those makes every
// listing a trust computation rather than a listing.
void install_public_ring(const std::string& keyring_dir);
