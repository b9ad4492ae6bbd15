/*
 * Helpers shared by the storage tests. The AES and MD5 helpers write the input into a temporary
 * directory, run the external openssl command through std::system, and read back its output file.
 * They throw if the command exits nonzero, so the checks use a cipher outside the code under test.
 * open_fresh opens a store and creates its schema. signature_with_empty_subpacket builds a packet
 * byte by byte.
 */
#include "storage_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "packet_bytes.h"
#include "test_support.h"

namespace storagetest {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High nibble first, so the byte 0xAB becomes "ab".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string openssl_aes_ecb(const std::string& key, const std::string& data, bool decrypt) {
    testsupport::TempDir dir;
    testsupport::write_file(dir.file("in"), data);
    // -nopad makes openssl fail unless data is a multiple of 16 bytes. -K takes the raw key as
    // hex.
    const std::string command = "openssl enc -aes-128-ecb -nopad " + std::string(decrypt ? "-d " : "") +
                                "-K " + hex(key) + " -in " + dir.file("in") + " -out " + dir.file("out");
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    return testsupport::read_file(dir.file("out"));
}

std::string openssl_md5(const std::string& bytes) {
    testsupport::TempDir dir;
    testsupport::write_file(dir.file("in"), bytes);
    const std::string command = "openssl dgst -md5 -binary -out " + dir.file("out") + " " + dir.file("in");
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    return testsupport::read_file(dir.file("out"));
}

void open_fresh(CKeyStoreDb& store, const std::string& path, const std::string& key) {
    store.OpenStore(path, key);
    // These ASSERTs stop only this helper. The calling test keeps running after a failure.
    ASSERT_TRUE(store.IsOpen());
    ASSERT_TRUE(store.CreateSchema());
}

std::string signature_with_empty_subpacket() {
    using testsupport::be32;
    const std::string hashed = std::string("\x05\x02") + be32(1600000000);           // creation time
    const std::string unhashed = std::string("\x09\x10") + std::string(8, '\x11') + '\0';  // issuer, then empty
    // Each area length is written as two bytes with a zero high byte, so each area must stay under
    // 256 bytes.
    const std::string body = std::string("\x04\x10\x01\x02") + '\0' + static_cast<char>(hashed.size()) + hashed +
                             '\0' + static_cast<char>(unhashed.size()) + unhashed + "\xab\xcd" +
                             testsupport::mpi("\xff");
    return testsupport::new_packet(2, body);
}

}  // namespace storagetest
