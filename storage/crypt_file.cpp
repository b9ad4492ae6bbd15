#include "crypt_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "atomic_output.h"
#include "digest.h"
#include "support.h"
#include "text_bytes.h"

namespace {

constexpr size_t k_magic_size = 16;
constexpr size_t k_header_size = 320;
constexpr size_t k_run = 10240;
// Runs are read and written many at a time (runs are whole blocks, so the
// output is the same); memory stays this size whatever the file's size.
constexpr size_t k_runs_per_chunk = 64;
constexpr size_t k_chunk = k_run * k_runs_per_chunk;
constexpr int64_t k_max_source = INT32_MAX;

int64_t rounded_to_block(int64_t n) { return (n + 15) / 16 * 16; }

// The container key: MD5 of the password's GB18030 bytes; wiped when it goes.
struct container_key {
    explicit container_key(const std::string& password) {
        std::string bytes = ToGb18030(password);
        key = Md5(bytes);
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    ~container_key() { OPENSSL_cleanse(key.data(), key.size()); }
    Md5Digest check() const {
        return Md5(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    }
    Md5Digest key;
};

// An open file descriptor, closed when it goes.
struct fd_holder {
    int fd = -1;
    ~fd_holder() {
        if (fd != -1) close(fd);
    }
};

// Reads until the buffer is full or the file ends: the count, or nullopt on
// a read error.
std::optional<size_t> read_full(int fd, unsigned char* buf, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

bool read_at(int fd, off_t offset, unsigned char* buf, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, buf + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool is_container_fd(int fd, int64_t size) {
    unsigned char magic[k_magic_size];
    return size >= k_container_prefix && read_at(fd, 0, magic, sizeof magic) &&
           std::memcmp(magic, k_container_magic, k_magic_size) == 0;
}

bool check_matches_fd(int fd, const container_key& key) {
    unsigned char stored[16];
    const Md5Digest expected = key.check();
    return read_at(fd, static_cast<off_t>(k_magic_size), stored, sizeof stored) &&
           CRYPTO_memcmp(stored, expected.data(), sizeof stored) == 0;
}

// AES-128 ECB without padding over whole blocks, in place.
class block_cipher {
public:
    block_cipher(const container_key& key, bool encrypt)
        : ctx_(EVP_CIPHER_CTX_new()), encrypt_(encrypt) {
        if (!ctx_ || EVP_CipherInit_ex(ctx_.get(), EVP_aes_128_ecb(), nullptr, key.key.data(),
                                       nullptr, encrypt ? 1 : 0) != 1)
            throw std::runtime_error("AES-128 is not available");
        EVP_CIPHER_CTX_set_padding(ctx_.get(), 0);
    }
    // length is a multiple of 16.
    void apply(unsigned char* data, size_t length) {
        int out = 0;
        if (EVP_CipherUpdate(ctx_.get(), data, &out, data, static_cast<int>(length)) != 1)
            throw std::runtime_error(encrypt_ ? "AES encryption failed" : "AES decryption failed");
    }

private:
    struct ctx_free {
        void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    };
    std::unique_ptr<EVP_CIPHER_CTX, ctx_free> ctx_;
    bool encrypt_;
};

void put_le32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

int32_t get_le32(const unsigned char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<int32_t>(v);
}

// The plain header: creation, modification and access times, the plain
// size and the read-only attribute bit.
void put_header(unsigned char* header, uint32_t created, uint32_t modified, uint32_t accessed, uint32_t size,
                bool read_only) {
    std::memset(header, 0, k_header_size);
    put_le32(header + 0, created);
    put_le32(header + 4, modified);
    put_le32(header + 8, accessed);
    put_le32(header + 12, size);
    header[16] = read_only ? 0x01 : 0;
}

// The header of a source file: its own times, size and read-only bit.
void fill_header(unsigned char* header, int fd, const struct stat& st) {
    struct statx sx;
    const bool have_birth = statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 &&
                            (sx.stx_mask & STATX_BTIME);
    put_header(header, static_cast<uint32_t>(have_birth ? sx.stx_btime.tv_sec : st.st_mtime),
               static_cast<uint32_t>(st.st_mtime), static_cast<uint32_t>(st.st_atime),
               static_cast<uint32_t>(st.st_size), !(st.st_mode & S_IWUSR));
}

// Writes the magic, the key-check value and the header, sealed; the header
// is wiped.
bool write_prefix(AtomicOutput& out, const container_key& key, block_cipher& cipher, unsigned char* header) {
    unsigned char prefix[k_container_prefix];
    std::memcpy(prefix, k_container_magic, k_magic_size);
    const Md5Digest check = key.check();
    std::memcpy(prefix + k_magic_size, check.data(), check.size());
    std::memcpy(prefix + 32, header, k_header_size);
    OPENSSL_cleanse(header, k_header_size);
    cipher.apply(prefix + 32, k_header_size);
    return out.Write(prefix, sizeof prefix);
}

// Seals one piece in place, zero filled to the block, and writes it. Only
// the last piece may end inside a block.
bool write_sealed(AtomicOutput& out, block_cipher& cipher, unsigned char* buf, size_t length) {
    const size_t sealed = static_cast<size_t>(rounded_to_block(static_cast<int64_t>(length)));
    std::memset(buf + length, 0, sealed - length);
    cipher.apply(buf, sealed);
    return out.Write(buf, sealed);
}

// Opens the source as a regular file; its status in st.
bool open_source(const std::string& path, fd_holder& source, struct stat& st) {
    // Non-blocking: a FIFO is refused rather than waited on.
    source.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    return source.fd != -1 && fstat(source.fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

CCryptFile::CCryptFile(std::string source, std::string destination, std::string password)
    : source_(std::move(source)), destination_(std::move(destination)), password_(std::move(password)) {}

CCryptFile::~CCryptFile() { OPENSSL_cleanse(password_.data(), password_.size()); }

int CCryptFile::Encrypt() {
    fd_holder source;
    struct stat st;
    if (!open_source(source_, source, st)) return CRYPT_NO_SOURCE;
    if (st.st_size > k_max_source) return CRYPT_TOO_LARGE;
    AtomicOutput out(destination_, DESTROY_UNLINK);
    if (!out.Create()) return CRYPT_NO_DESTINATION;
    const container_key key(password_);
    if (is_container_fd(source.fd, st.st_size))
        return check_matches_fd(source.fd, key) ? CRYPT_ALREADY_CONTAINER : CRYPT_WRONG_PASSWORD;

    block_cipher cipher(key, true);
    unsigned char header[k_header_size];
    fill_header(header, source.fd, st);
    if (!write_prefix(out, key, cipher, header)) return CRYPT_IO_ERROR;

    std::vector<unsigned char> buf(k_chunk);
    int64_t total = 0;
    for (;;) {
        const auto got = read_full(source.fd, buf.data(), buf.size());
        if (!got) return CRYPT_IO_ERROR;
        if (*got == 0) break;
        total += static_cast<int64_t>(*got);
        if (!write_sealed(out, cipher, buf.data(), *got)) return CRYPT_IO_ERROR;
        if (*got < buf.size()) break;
    }
    // A source that changed its length while being read would give a
    // container whose header lies.
    if (total != st.st_size) return CRYPT_IO_ERROR;
    return out.Commit() ? CRYPT_OK : CRYPT_IO_ERROR;
}

namespace {

// Checks the open file's prefix against the key: CRYPT_OK with the plain
// size when the magic, the key-check value and the length the header gives
// all fit.
int check_prefix(int fd, int64_t file_size, const container_key& key, int64_t& plain_size) {
    if (!is_container_fd(fd, file_size)) return CRYPT_NOT_CONTAINER;
    if (!check_matches_fd(fd, key)) return CRYPT_WRONG_PASSWORD;
    unsigned char header[k_header_size];
    if (!read_at(fd, 32, header, sizeof header)) return CRYPT_IO_ERROR;
    block_cipher(key, false).apply(header, sizeof header);
    plain_size = get_le32(header + 12);
    OPENSSL_cleanse(header, sizeof header);
    if (plain_size < 0 || file_size != k_container_prefix + rounded_to_block(plain_size)) return CRYPT_DAMAGED;
    return CRYPT_OK;
}

// Decrypts the body of a checked container and hands the plain bytes to
// take, which returns false to stop (CRYPT_IO_ERROR). The bytes are wiped
// after take.
template <class Take>
int decrypt_body(int fd, const container_key& key, int64_t plain_size, Take&& take) {
    block_cipher cipher(key, false);
    std::vector<unsigned char> buf(k_chunk);
    if (lseek(fd, k_container_prefix, SEEK_SET) != k_container_prefix) return CRYPT_IO_ERROR;
    int64_t left = plain_size;
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(rounded_to_block(left), k_chunk));
        const auto got = read_full(fd, buf.data(), want);
        if (!got) return CRYPT_IO_ERROR;
        if (*got != want) return CRYPT_DAMAGED;  // shortened while being read
        cipher.apply(buf.data(), want);
        const size_t plain = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(want)));
        const bool taken = take(buf.data(), plain);
        OPENSSL_cleanse(buf.data(), want);
        if (!taken) return CRYPT_IO_ERROR;
        left -= static_cast<int64_t>(plain);
    }
    return CRYPT_OK;
}

}  // namespace

int CCryptFile::Decrypt() {
    fd_holder source;
    struct stat st;
    if (!open_source(source_, source, st)) return CRYPT_NO_SOURCE;
    AtomicOutput out(destination_, DESTROY_OVERWRITE);
    if (!out.Create()) return CRYPT_NO_DESTINATION;
    const container_key key(password_);
    int64_t size = 0;
    int rc = check_prefix(source.fd, st.st_size, key, size);
    if (rc == CRYPT_OK)
        rc = decrypt_body(source.fd, key, size,
                          [&](const unsigned char* p, size_t n) { return out.Write(p, n); });
    if (rc != CRYPT_OK) return rc;
    return out.Commit() ? CRYPT_OK : CRYPT_IO_ERROR;
}

int CheckContainer(const std::string& path, const std::string& password) {
    fd_holder f;
    struct stat st;
    if (!open_source(path, f, st)) return CRYPT_NO_SOURCE;
    int64_t size = 0;
    return check_prefix(f.fd, st.st_size, container_key(password), size);
}

bool ContainerHolds(const std::string& container, const std::string& password, const std::string& plain) {
    fd_holder sealed, original;
    struct stat sealed_st, original_st;
    if (!open_source(container, sealed, sealed_st) || !open_source(plain, original, original_st)) return false;
    const container_key key(password);
    int64_t size = 0;
    if (check_prefix(sealed.fd, sealed_st.st_size, key, size) != CRYPT_OK || size != original_st.st_size)
        return false;
    std::vector<unsigned char> expected(k_chunk);
    const int rc = decrypt_body(sealed.fd, key, size, [&](const unsigned char* p, size_t n) {
        const auto got = read_full(original.fd, expected.data(), n);
        const bool same = got && *got == n && CRYPTO_memcmp(p, expected.data(), n) == 0;
        OPENSSL_cleanse(expected.data(), n);
        return same;
    });
    unsigned char more;
    return rc == CRYPT_OK && read_full(original.fd, &more, 1) == std::optional<size_t>(0);
}

bool IsContainer(const std::string& path) {
    fd_holder f;
    struct stat st;
    return open_source(path, f, st) && is_container_fd(f.fd, st.st_size);
}

bool PasswordMatches(const std::string& path, const std::string& password) {
    fd_holder f;
    f.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return f.fd != -1 && check_matches_fd(f.fd, container_key(password));
}

int WriteContainer(std::string_view plain, const std::string& destination, const std::string& password) {
    if (plain.size() > static_cast<size_t>(k_max_source)) return CRYPT_TOO_LARGE;
    AtomicOutput out(destination, DESTROY_UNLINK);
    out.KeepPrivate();
    if (!out.Create()) return CRYPT_NO_DESTINATION;
    const container_key key(password);
    block_cipher cipher(key, true);
    const auto now = static_cast<uint32_t>(time(nullptr));
    unsigned char header[k_header_size];
    put_header(header, now, now, now, static_cast<uint32_t>(plain.size()), false);
    if (!write_prefix(out, key, cipher, header)) return CRYPT_IO_ERROR;
    // Sealed a chunk at a time in a buffer that is wiped after use.
    std::vector<unsigned char> buf(k_chunk);
    for (size_t at = 0; at < plain.size(); at += k_chunk) {
        const size_t n = std::min(k_chunk, plain.size() - at);
        std::memcpy(buf.data(), plain.data() + at, n);
        const bool written = write_sealed(out, cipher, buf.data(), n);
        OPENSSL_cleanse(buf.data(), buf.size());
        if (!written) return CRYPT_IO_ERROR;
    }
    return out.Commit() ? CRYPT_OK : CRYPT_IO_ERROR;
}

int ReadContainer(const std::string& path, const std::string& password, size_t max_size, std::string& plain) {
    OPENSSL_cleanse(plain.data(), plain.size());
    plain.clear();
    fd_holder f;
    struct stat st;
    if (!open_source(path, f, st)) return CRYPT_NO_SOURCE;
    const container_key key(password);
    int64_t size = 0;
    int rc = check_prefix(f.fd, st.st_size, key, size);
    if (rc == CRYPT_OK && static_cast<uint64_t>(size) > max_size) rc = CRYPT_TOO_LARGE;
    if (rc == CRYPT_OK) {
        // Reserved whole up front: a growing string would leave copies behind.
        plain.reserve(static_cast<size_t>(size));
        rc = decrypt_body(f.fd, key, size, [&](const unsigned char* p, size_t n) {
            plain.append(reinterpret_cast<const char*>(p), n);
            return true;
        });
    }
    if (rc != CRYPT_OK) {
        OPENSSL_cleanse(plain.data(), plain.size());
        plain.clear();
    }
    return rc;
}
