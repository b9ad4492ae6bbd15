// The password container: a file sealed with AES-128 (ECB) under the MD5 of
// the password's GB18030 bytes, behind a magic, a key-check value and an
// encrypted 320-byte header. Vault files and encrypted key files use it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Results of CCryptFile::Encrypt and CCryptFile::Decrypt.
enum crypt_result : int {
    CRYPT_OK = 0,
    CRYPT_NO_SOURCE = -1,       // the source cannot be opened for reading
    CRYPT_NO_DESTINATION = -2,  // the destination cannot be created, or is a read-only file
    // Decrypt: the password does not match. Encrypt: the source is already a
    // container of another password.
    CRYPT_WRONG_PASSWORD = -3,
    // Decrypt: the source is not a container. Encrypt: the source is already
    // a container of this password.
    CRYPT_NOT_CONTAINER = -4,
    CRYPT_ALREADY_CONTAINER = -4,
    CRYPT_DAMAGED = -5,         // the length does not fit the header: cut off or forged
    CRYPT_IO_ERROR = -6,        // reading, writing or closing failed (a full disk)
    CRYPT_TOO_LARGE = -7,       // 2 GiB or more: the size field has 32 bits
};

inline constexpr char k_container_magic[] = "tHiSenCrYptfIlE*";  // 16 bytes, no terminator stored
inline constexpr int64_t k_container_prefix = 352;             // magic, check value, header

// Turns a file into a container or back. The source is never changed; the
// destination is written beside itself and renamed into place only when
// complete, so a failed call leaves an existing destination as it was.
class CCryptFile {
public:
    // The password is UTF-8; it is wiped when the object goes.
    CCryptFile(std::string source, std::string destination, std::string password);
    CCryptFile(const CCryptFile&) = delete;
    CCryptFile& operator=(const CCryptFile&) = delete;
    ~CCryptFile();

    int Encrypt();
    int Decrypt();

private:
    std::string source_;
    std::string destination_;
    std::string password_;
};

// CRYPT_OK when the file is a container of this password whose length fits
// the size its header gives; else why not (CRYPT_NO_SOURCE,
// CRYPT_NOT_CONTAINER, CRYPT_WRONG_PASSWORD, CRYPT_DAMAGED, CRYPT_IO_ERROR).
int CheckContainer(const std::string& path, const std::string& password);
// True when the container opens with the password and holds exactly the
// bytes of the plain file.
bool ContainerHolds(const std::string& container, const std::string& password, const std::string& plain);
// At least 352 bytes long and starting with the magic.
bool IsContainer(const std::string& path);
// The key-check value at offset 16 is MD5(MD5(password bytes)).
bool PasswordMatches(const std::string& path, const std::string& password);

// Seals plain bytes into a container at destination (mode 0600, written
// beside it and renamed into place; an existing destination stays as it was
// on failure). The header's times are now, its size the plain size.
// CRYPT_OK, CRYPT_NO_DESTINATION, CRYPT_IO_ERROR or CRYPT_TOO_LARGE.
int WriteContainer(std::string_view plain, const std::string& destination, const std::string& password);

// The plain bytes of a container sealed with password, read in memory
// (never written to disk); CRYPT_OK, or the reason (CRYPT_NO_SOURCE,
// CRYPT_NOT_CONTAINER, CRYPT_WRONG_PASSWORD, CRYPT_DAMAGED, CRYPT_IO_ERROR,
// CRYPT_TOO_LARGE when the plain size is above max_size). plain is wiped
// and emptied on failure.
int ReadContainer(const std::string& path, const std::string& password, size_t max_size, std::string& plain);
