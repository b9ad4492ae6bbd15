/*
 * Hashes bytes with libcrypto's MD5 and writes the 16 bytes as hexadecimal. SaltedDigest puts the
 * configured salt, converted to GB18030, in front of the text before hashing, then wipes that
 * joined buffer.
 */
#include "digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "config.h"
#include "text_bytes.h"

Md5Digest Md5(std::string_view bytes) {
    Md5Digest out{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
    return out;
}

std::string Md5Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    const Md5Digest d = Md5(bytes);
    std::string hex;
    for (unsigned char b : d) {
        // The high nibble comes first: byte 0xA7 gives 'a' (10) and then '7'.
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::string SaltedDigest(std::string_view text) {
    std::string input = ToGb18030(ReadSetting("Database Settings", "Salt"));
    input.append(text);
    std::string digest = Md5Hex(input);
    // input holds the salt, so it is wiped before it is freed.
    OPENSSL_cleanse(input.data(), input.size());
    return digest;
}
