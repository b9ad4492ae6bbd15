// Keyrings made by the real engine with what the packet reader and the key
// cache must understand: a photo id, a designated revoker, preferred
// ciphers, DSA/ElGamal and RSA keys, protected and unprotected secret keys,
// user ids in UTF-8 and in GB18030 bytes. Made once per build.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Runs the program at path with the argument vector all (its name first),
// input on its standard input; the exit code, standard output to *out when
// given, standard error dropped.
int run_program(const char* path, std::vector<std::string> all, const std::string& input = {},
                std::string* out = nullptr);

// Runs /usr/bin/gpg1 --homedir home --no-tty followed by words, each one
// argument, with input on its standard input. The exit code; standard
// output goes to *out when given.
int run_gpg1(const std::string& home, const std::vector<std::string>& words, const std::string& input = {},
             std::string* out = nullptr);

struct RichKeys {
    std::string home;        // pubring.gpg, secring.gpg, trustdb.gpg
    std::string photo_fpr;   // RSA, unprotected: photo, revoker, preferences
    std::string dsa_fpr;     // DSA/ElGamal, protected, UTF-8 user id; the revoker
    std::string gb_fpr;      // RSA, user id in GB18030 bytes
};
const RichKeys& rich_keys();

// The JPEG of the photo id, written byte by byte.
const std::string& test_jpeg();
extern const char* const rich_dsa_uid;     // UTF-8
extern const char* const rich_gb_uid;      // GB18030 bytes
extern const char* const rich_dsa_passphrase;
// The symmetric algorithms set as the photo key's preferences.
extern const char* const rich_pref_ciphers;

}  // namespace testsupport
