// OpenPGP packets (RFC 4880) as records: the fields the application uses.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "iobuf.h"

enum pgp_tag : int {
    PGP_PUBKEY_ENC = 1,
    PGP_SIGNATURE = 2,
    PGP_SYMKEY_ENC = 3,
    PGP_ONEPASS_SIG = 4,
    PGP_SECRET_KEY = 5,
    PGP_PUBLIC_KEY = 6,
    PGP_SECRET_SUBKEY = 7,
    PGP_COMPRESSED = 8,
    PGP_ENCRYPTED = 9,
    PGP_MARKER = 10,
    PGP_LITERAL = 11,
    PGP_TRUST = 12,
    PGP_USER_ID = 13,
    PGP_PUBLIC_SUBKEY = 14,
    PGP_OLD_COMMENT = 16,
    PGP_ATTRIBUTE = 17,
    PGP_ENCRYPTED_MDC = 18,
    PGP_MDC = 19,
    PGP_COMMENT = 61,
    PGP_GPG_CONTROL = 63,
};

// Results of packet_read.
enum pgp_result : int {
    PGP_OK = 0,
    PGP_END = -1,
    PGP_SKIPPED = 2,
    PGP_INVALID = 14,     // damaged header or body
    PGP_READ_ERROR = 32,  // the reader or a filter failed
};

// Bodies that are parsed are read whole, up to this size; larger ones are
// skipped. Data packets (compressed, encrypted, literal) are never held.
inline constexpr size_t pgp_max_body = 8u << 20;

struct pgp_mpi {
    unsigned bits = 0;
    std::vector<uint8_t> value;
};

// String-to-key specifier; modes 1001 (no secret) and 1002 (on a smartcard)
// are GnuPG's extensions.
struct pgp_s2k {
    int mode = 0;
    int hash = 0;
    std::array<uint8_t, 8> salt{};
    uint32_t count = 0;  // decoded iteration count of mode 3
    std::string card_serial;
};

// Public and secret keys and subkeys (tags 5, 6, 7, 14).
struct pgp_key {
    int version = 0;
    uint32_t created = 0;
    uint32_t expires = 0;  // version 3 validity period; 0 none
    int algo = 0;
    std::vector<pgp_mpi> mpis;          // public key material (RSA, DSA, ElGamal; the ECC point)
    unsigned curve_bits = 0;            // ECC: the size of the named curve, 0 unknown
    std::vector<uint8_t> public_part;   // the public key body the fingerprint covers
    uint64_t keyid = 0;
    std::array<uint8_t, 20> fpr{};
    size_t fpr_len = 0;                 // 20 for v4, 16 for v3 RSA, 0 unknown
    // Secret keys only.
    int s2k_usage = 0;  // 0 unprotected
    int cipher = 0;
    pgp_s2k s2k;
    std::vector<uint8_t> iv;

    bool is_protected() const { return s2k_usage != 0; }
    // Size of the key in bits (modulus, prime or curve), 0 when unknown.
    unsigned bits() const;
};

struct pgp_revkey {
    int sig_class = 0;
    int algo = 0;
    std::array<uint8_t, 20> fpr{};
};

struct pgp_signature {
    int version = 0;
    int sig_class = 0;
    uint64_t keyid = 0;  // the issuer
    bool has_keyid = false;
    // Creation, expiries and key flags count only from the hashed area: the
    // unhashed one is not covered by the signature and anyone may change it.
    uint32_t created = 0;
    uint32_t expires = 0;      // signature expiry, seconds after creation
    uint32_t key_expires = 0;  // key expiry, seconds after the key's creation
    unsigned key_flags = 0;    // first octet of subpacket 27
    bool has_key_flags = false;
    int pubkey_algo = 0;
    int hash_algo = 0;
    std::vector<pgp_revkey> revkeys;  // from the hashed area
    std::string pref_sym;             // hashed subpacket 11
    bool has_pref_sym = false;
};

struct pgp_pubkey_enc {
    int version = 0;
    uint64_t keyid = 0;
    int algo = 0;
};

struct pgp_symkey_enc {
    int version = 0;
    int cipher = 0;
    pgp_s2k s2k;
    bool has_session_key = false;
};

struct pgp_onepass_sig {
    int version = 0;
    int sig_class = 0;
    int hash_algo = 0;
    int pubkey_algo = 0;
    uint64_t keyid = 0;
    bool last = false;
};

struct pgp_compressed {
    int algo = 0;
};

struct pgp_encrypted {
    bool mdc = false;  // tag 18
    int version = 0;   // tag 18 only
    uint64_t length = 0;
    bool length_known = false;
};

struct pgp_literal {
    int format = 0;
    std::string name;
    uint32_t timestamp = 0;
    uint64_t length = 0;  // of the data after the header
    bool length_known = false;
};

// User ids, and attribute packets (tag 17) returned as user ids carrying
// attribute data.
struct pgp_user_id {
    std::string text;
    bool is_attribute = false;
    std::string attrib_data;
    std::string image;  // data of the first JPEG image subpacket
};

struct pgp_comment {
    std::string data;
};

struct pgp_mdc {
    std::array<uint8_t, 20> hash{};
};

struct pgp_control {
    std::string data;
};

struct pgp_packet {
    int tag = 0;  // 0: no packet
    size_t length = 0;  // bytes of the body that were read and parsed (0 for data packets)
    std::variant<std::monostate, pgp_key, pgp_signature, pgp_pubkey_enc, pgp_symkey_enc, pgp_onepass_sig,
                 pgp_compressed, pgp_encrypted, pgp_literal, pgp_user_id, pgp_comment, pgp_mdc, pgp_control>
        body;
};

// A packet header (RFC 4880 4.2): the tag and how the body is framed.
struct pgp_header {
    enum class framing { definite, partial, to_end };
    int tag = 0;
    framing body = framing::definite;
    uint64_t length = 0;             // definite: the body's; partial: the first part's
    const char* problem = nullptr;   // why a damaged header was refused
};
// Decodes the header whose first byte is ctb; next() gives each following
// byte, -1 at the end of the data. False when the header is damaged.
bool pgp_decode_header(int ctb, const std::function<int()>& next, pgp_header* header);

// Where a packet lies in binary data: its first byte, its body's first
// byte and the byte after it.
struct pgp_span {
    int tag = 0;
    size_t start = 0, body = 0, end = 0;
};
// The span of the packet at at; false when its header is damaged, its body
// runs past the data or comes in partial lengths (no key packet does).
bool pgp_packet_span(std::string_view data, size_t at, pgp_span* span);

// ECDH, ECDSA and EdDSA: the elliptic-curve algorithms the engine cannot use.
bool pgp_is_ecc(int algo);

// Reads the next packet: PGP_OK, PGP_END at the end of the data, PGP_SKIPPED
// for a packet not returned (unknown tag, too large), other pgp_result codes
// for errors.
int packet_read(iobuf* reader, pgp_packet* packet);
// As packet_read, but a compressed or encrypted packet is returned with the
// reader left at the start of its data, which may be gigabytes: for callers
// that stop there. Literal data is passed over (a clear-signed text reads as
// literal data followed by its signature).
int packet_read_to_data(iobuf* reader, pgp_packet* packet);
void packet_release(pgp_packet* packet);

// Upper-case hexadecimal ("%02X" per byte).
std::string pgp_hex(const uint8_t* bytes, size_t len);
// The 16-digit key id.
std::string pgp_keyid_hex(uint64_t keyid);
std::string pgp_fpr_hex(const pgp_key& key);
