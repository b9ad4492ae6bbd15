// The digests that turn typed text into keys: MD5 from libcrypto, written
// as lowercase hexadecimal, and the salted digest behind the database key
// and the keyring vault password.
#pragma once

#include <array>
#include <string>
#include <string_view>

using Md5Digest = std::array<unsigned char, 16>;

Md5Digest Md5(std::string_view bytes);

// 32 lowercase hexadecimal characters, high digit first.
std::string Md5Hex(std::string_view bytes);

// Md5Hex of the salt's GB18030 bytes followed by the text. The salt is the
// setting Database Settings/Salt.
std::string SaltedDigest(std::string_view text = {});
