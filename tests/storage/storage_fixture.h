// Helpers of the storage tests.
#pragma once

#include <string>

#include "key_store_db.h"

namespace storagetest {

// The bytes as lowercase hexadecimal.
std::string hex(const std::string& bytes);

// AES-128-ECB of data (a multiple of 16 bytes) by the openssl command, so
// the container is checked against a cipher that is not ours.
std::string openssl_aes_ecb(const std::string& key, const std::string& data, bool decrypt = false);

// MD5 of the bytes by the openssl command.
std::string openssl_md5(const std::string& bytes);

// The key store at path opened with key and given its schema.
void open_fresh(CKeyStoreDb& store, const std::string& path, const std::string& key);

// A signature packet that the engine keeps in a keyring but our packet
// reader rejects: a third party's certification whose unhashed area ends
// in a zero-length subpacket.
std::string signature_with_empty_subpacket();

}  // namespace storagetest
