/*
 * Reads OpenPGP packets from an iobuf and turns the bodies it knows into typed records.
 * read_packet decodes the header with pgp_decode_header and then reads the body through a
 * body_reader that follows its framing. Data packets have their leading fields read and their data
 * skipped or left for the caller. Tags outside parsed_tag are skipped whole. The other bodies are
 * collected into a buffer of at most pgp_max_body bytes, parsed through a bounds-checking cursor
 * and then wiped. A packet that is not PGP_OK is released, so callers get a record only with
 * PGP_OK.
 */
#include "packet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "diag.h"

namespace {

// The body of one packet as the header framed it: a known length, partial
// body lengths, or everything up to the end of the data.
class body_reader {
public:
    using framing = pgp_header::framing;
    // left_ holds the bytes still due in the current chunk; last_ starts true except under partial
    // framing, where chunks keep coming until one has a non-partial length.
    body_reader(iobuf* r, framing f, uint64_t first) : r_(r), f_(f), left_(first), last_(f != framing::partial) {}

    // Up to size bytes; fewer at the end of the body. Sets short_ when the
    // data ended before the body did.
    size_t read(uint8_t* out, size_t size) {
        size_t done = 0;
        while (done < size) {
            // With no length to track, one iobuf_read returns fewer bytes only at the end of the
            // data, so the loop stops after it.
            if (f_ == framing::to_end) {
                const size_t n = iobuf_read(r_, out + done, size - done);
                done += n;
                break;
            }
            // A used-up chunk is followed by a further length header only under partial framing;
            // otherwise the body has ended here.
            if (left_ == 0 && !next_chunk()) break;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, size - done));
            const size_t n = iobuf_read(r_, out + done, want);
            done += n;
            left_ -= n;
            // A length the data does not back is recorded as truncation, not as a clean end.
            if (n < want) {
                truncated_ = true;
                break;
            }
        }
        return done;
    }

    // Reads and drops the rest; the count of bytes dropped.
    uint64_t skip() {
        uint8_t scratch[4096];
        uint64_t total = 0;
        for (;;) {
            const size_t n = read(scratch, sizeof scratch);
            total += n;
            // A short read means the body or the data has ended.
            if (n < sizeof scratch) return total;
        }
    }

    bool truncated() const { return truncated_; }
    // The length of the body when a single header gave it.
    bool known_length(uint64_t* len) const {
        // Good only before any read, since left_ falls as bytes are read; both callers here ask
        // first.
        if (f_ != framing::definite) return false;
        *len = left_;
        return true;
    }

private:
    // Reads the length of the next partial chunk: bytes 200 then 10 give ((200-192)<<8)+10+192 =
    // 2250 bytes and end the body, byte 226 gives 1<<2 = 4 bytes with more chunks to follow, and
    // 255 is followed by a four-byte big-endian length.
    bool next_chunk() {
        if (last_) return false;
        const int c = iobuf_get(r_);
        // A length byte that is missing means the data ended inside the body.
        if (c == -1) {
            truncated_ = true;
            return false;
        }
        if (c < 192) {
            left_ = static_cast<uint64_t>(c);
            last_ = true;
        } else if (c < 224) {
            const int c2 = iobuf_get(r_);
            if (c2 == -1) {
                truncated_ = true;
                return false;
            }
            left_ = (static_cast<uint64_t>(c - 192) << 8) + static_cast<uint64_t>(c2) + 192;
            last_ = true;
        } else if (c < 255) {
            left_ = uint64_t{1} << (c & 0x1F);
        } else {
            uint64_t len = 0;
            for (int i = 0; i < 4; ++i) {
                const int b = iobuf_get(r_);
                if (b == -1) {
                    truncated_ = true;
                    return false;
                }
                len = (len << 8) | static_cast<uint64_t>(b);
            }
            left_ = len;
            last_ = true;
        }
        return true;
    }

    iobuf* r_;
    framing f_;
    uint64_t left_;
    bool last_;
    bool truncated_ = false;
};

// Reads fields from a body; every read checks what is left, and a read past
// the end marks the cursor bad and yields zeros.
class cursor {
public:
    cursor(const uint8_t* p, size_t n) : p_(p), left_(n) {}
    bool ok() const { return ok_; }
    size_t left() const { return left_; }
    const uint8_t* pos() const { return p_; }
    // Once a read fails the cursor stays bad, so a run of reads needs one ok() check at the end,
    // and every later read yields zero or nullptr.
    bool need(size_t n) {
        if (!ok_ || n > left_) ok_ = false;
        return ok_;
    }
    unsigned u8() {
        if (!need(1)) return 0;
        --left_;
        return *p_++;
    }
    // Big-endian; hi is read in its own statement, so the byte order does not depend on the order
    // in which operands are evaluated.
    unsigned u16() {
        const unsigned hi = u8();
        return (hi << 8) | u8();
    }
    uint32_t u32() {
        const uint32_t hi = u16();
        return (hi << 16) | u16();
    }
    uint64_t u64() {
        const uint64_t hi = u32();
        return (hi << 32) | u32();
    }
    // n bytes, or nullptr (and the cursor bad).
    const uint8_t* bytes(size_t n) {
        if (!need(n)) return nullptr;
        const uint8_t* at = p_;
        p_ += n;
        left_ -= n;
        return at;
    }
    std::string text(size_t n) {
        const uint8_t* b = bytes(n);
        return b ? std::string(reinterpret_cast<const char*>(b), n) : std::string();
    }
    // bits is the two-byte count in front; the value takes (bits+7)/8 bytes, e.g. 2048 bits take
    // 256 bytes and 9 bits take 2.
    bool mpi(pgp_mpi* out) {
        out->bits = u16();
        const uint8_t* b = bytes((out->bits + 7) / 8);
        if (!b) return false;
        out->value.assign(b, b + (out->bits + 7) / 8);
        return true;
    }

private:
    const uint8_t* p_;
    size_t left_;
    bool ok_ = true;
};

int too_short(int tag) {
    pgp_log("packet(%d) too short\n", tag);
    return PGP_INVALID;
}

int unknown_version(int tag, unsigned version) {
    pgp_log("packet(%d) with unknown version %u\n", tag, version);
    return PGP_INVALID;
}

// The count of public MPIs per algorithm number; 0 sends parse_key to the elliptic curve parsing
// or to its path for unknown algorithms.
size_t public_mpi_count(int algo) {
    switch (algo) {
    case 1: case 2: case 3: return 2;
    case 16: case 20: return 3;
    case 17: return 4;
    default: return 0;
    }
}

// Hashes a, then b, into out, which must hold the full digest; false when the context could not be
// made or any step failed.
bool digest(const EVP_MD* type, const uint8_t* a, size_t alen, const uint8_t* b, size_t blen, uint8_t* out) {
    // One context per thread, reused: a keyring has thousands of keys.
    thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return md && EVP_DigestInit_ex(md.get(), type, nullptr) && EVP_DigestUpdate(md.get(), a, alen) &&
           EVP_DigestUpdate(md.get(), b, blen) && EVP_DigestFinal_ex(md.get(), out, nullptr);
}

// Key id and fingerprint: SHA-1 over the public part for version 4, the low
// 64 bits of the modulus (and MD5 of modulus and exponent) for version 3 RSA.
void set_key_identity(pgp_key& k) {
    // The version 4 hash puts 0x99 and a two-byte big-endian length before the public part, which
    // pgp_decode_header reads as an old-format header of tag 6 with a two-byte length; the key id
    // is the last 8 of the 20 bytes.
    if (k.version == 4) {
        const size_t n = k.public_part.size();
        const uint8_t head[3] = {0x99, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        // When the digest fails, fpr_len and keyid keep their earlier values.
        if (digest(EVP_sha1(), head, 3, k.public_part.data(), n, k.fpr.data())) {
            k.fpr_len = 20;
            for (int i = 12; i < 20; ++i) k.keyid = (k.keyid << 8) | k.fpr[static_cast<size_t>(i)];
        }
        return;
    }
    // Only versions 2 and 3 get here, and only algorithms 1 to 3 with at least two MPIs get an
    // identity: the key id from the last 8 bytes of the first MPI (all of it when shorter), the
    // fingerprint from MD5 over the first two MPI values without their bit counts.
    if (k.mpis.size() < 2 || k.algo < 1 || k.algo > 3) return;
    const std::vector<uint8_t>& n = k.mpis[0].value;
    for (size_t i = n.size() > 8 ? n.size() - 8 : 0; i < n.size(); ++i) k.keyid = (k.keyid << 8) | n[i];
    const std::vector<uint8_t>& e = k.mpis[1].value;
    if (digest(EVP_md5(), n.data(), n.size(), e.data(), e.size(), k.fpr.data())) k.fpr_len = 16;
}

// The low 4 bits are added to 16 and the high 4 bits set the shift, e.g. 0x60 gives 16<<12 =
// 65536, and the largest, 0xFF, gives 31<<21 = 65011712, so the result fits 32 bits.
uint32_t s2k_count(unsigned c) { return (16u + (c & 15u)) << ((c >> 4) + 6u); }

// The hash byte comes second in every mode, 101 included; a body cut short makes the cursor bad,
// and the final ok() reports it.
bool parse_s2k(cursor& c, pgp_s2k* s) {
    const unsigned mode = c.u8();
    s->hash = static_cast<int>(c.u8());
    s->mode = static_cast<int>(mode);
    if (mode == 1 || mode == 3) {
        const uint8_t* salt = c.bytes(8);
        if (salt) std::copy(salt, salt + 8, s->salt.begin());
        if (mode == 3) s->count = s2k_count(c.u8());
    } else if (mode == 101) {
        const uint8_t* gnu = c.bytes(3);
        if (!gnu || gnu[0] != 'G' || gnu[1] != 'N' || gnu[2] != 'U') return false;
        s->mode = 1000 + static_cast<int>(c.u8());
        if (s->mode == 1002 && c.left() > 0) {
            const unsigned len = c.u8();
            s->card_serial = c.text(std::min(len, 16u));
        }
    } else if (mode != 0) {
        return false;
    }
    return c.ok();
}

// Cipher numbers 1 to 4 get 8-byte blocks and every other number gets 16; the result sizes the IV
// read after the S2K.
size_t block_size(int cipher) {
    switch (cipher) {
    case 1: case 2: case 3: case 4: return 8;
    default: return 16;
    }
}

// The size of a named curve in bits, from the DER bytes of its OID (without
// tag and length), as RFC 6637 and its successors encode it; 0 unknown.
unsigned curve_bits(const uint8_t* oid, size_t len) {
    static const struct {
        size_t len;
        uint8_t oid[10];
        unsigned bits;
    } curves[] = {
        {8, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}, 256},              // NIST P-256
        {5, {0x2B, 0x81, 0x04, 0x00, 0x22}, 384},                                // NIST P-384
        {5, {0x2B, 0x81, 0x04, 0x00, 0x23}, 521},                                // NIST P-521
        {5, {0x2B, 0x81, 0x04, 0x00, 0x0A}, 256},                                // secp256k1
        {9, {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07}, 256},        // brainpoolP256r1
        {9, {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0B}, 384},        // brainpoolP384r1
        {9, {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0D}, 512},        // brainpoolP512r1
        {9, {0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0F, 0x01}, 255},        // Ed25519
        {10, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x97, 0x55, 0x01, 0x05, 0x01}, 255}, // Curve25519
        {3, {0x2B, 0x65, 0x71}, 448},                                            // Ed448
        {3, {0x2B, 0x65, 0x6F}, 448},                                            // X448
    };
    // Length and bytes must both match; an OID missing from the table gives 0, which pgp_key::bits
    // then reports.
    for (const auto& c : curves)
        if (c.len == len && std::equal(oid, oid + len, c.oid)) return c.bits;
    return 0;
}

// Public fields of the elliptic curve algorithms: curve OID, the point and,
// for ECDH, the key derivation parameters.
bool parse_ecc_public(cursor& c, int algo, pgp_key& k) {
    const unsigned oid_len = c.u8();
    // Zero and 0xFF are refused as OID lengths before any bytes are taken.
    if (oid_len == 0 || oid_len == 0xFF) return false;
    const uint8_t* oid = c.bytes(oid_len);
    if (!oid) return false;
    k.curve_bits = curve_bits(oid, oid_len);
    pgp_mpi point;
    if (!c.mpi(&point)) return false;
    k.mpis.push_back(std::move(point));
    // Algorithm 18 adds KDF parameters, a length byte and that many bytes, which are passed over
    // and not kept.
    if (algo == 18) {
        const unsigned kdf_len = c.u8();
        if (!c.bytes(kdf_len)) return false;
    }
    return c.ok();
}

int parse_key(int tag, cursor& c, pgp_packet* out) {
    pgp_key k;
    // public_part will run from this version byte to the end of the public material, which are the
    // bytes hashed for the identity.
    const uint8_t* start = c.pos();
    k.version = static_cast<int>(c.u8());
    if (!c.ok()) return too_short(tag);
    if (k.version < 2 || k.version > 4) return unknown_version(tag, static_cast<unsigned>(k.version));
    k.created = c.u32();
    if (k.version < 4) {
        const unsigned days = c.u16();
        // Versions 2 and 3 count validity in days, e.g. 30 days gives created + 2592000 seconds; 0
        // leaves expires unset.
        if (days) k.expires = k.created + days * 86400u;
    }
    k.algo = static_cast<int>(c.u8());
    if (!c.ok()) return too_short(tag);
    const bool secret = tag == PGP_SECRET_KEY || tag == PGP_SECRET_SUBKEY;
    const size_t count = public_mpi_count(k.algo);
    if (count) {
        for (size_t i = 0; i < count; ++i) {
            pgp_mpi m;
            if (!c.mpi(&m)) return too_short(tag);
            k.mpis.push_back(std::move(m));
        }
    } else if (pgp_is_ecc(k.algo)) {
        if (!parse_ecc_public(c, k.algo, k)) return too_short(tag);
    } else if (!secret) {
        c.bytes(c.left());  // unknown material: all of it is public
    } else {
        return PGP_SKIPPED;  // the public part cannot be told from the secret one
    }
    k.public_part.assign(start, c.pos());
    // The fingerprint header holds the length in two bytes, so a longer public part cannot be
    // hashed and the packet is refused.
    if (k.version == 4 && k.public_part.size() > 0xFFFF) return too_short(tag);
    set_key_identity(k);
    // The secret part follows the public one: a usage byte, then maybe a cipher, an S2K and an IV;
    // anything after these is not read here.
    if (secret) {
        k.s2k_usage = static_cast<int>(c.u8());
        if (k.s2k_usage == 254 || k.s2k_usage == 255) {
            k.cipher = static_cast<int>(c.u8());
            if (!parse_s2k(c, &k.s2k)) return too_short(tag);
        } else if (k.s2k_usage) {
            k.cipher = k.s2k_usage;  // the legacy form: simple MD5 S2K
            k.s2k.hash = 1;
        }
        // S2K modes from 1000 up, which only mode 101 produces, take no IV.
        if (k.s2k_usage && k.s2k.mode < 1000) {
            const uint8_t* iv = c.bytes(block_size(k.cipher));
            if (!iv) return too_short(tag);
            k.iv.assign(iv, iv + block_size(k.cipher));
        }
        if (!c.ok()) return too_short(tag);
    }
    out->body = std::move(k);
    return PGP_OK;
}

// Subpackets of a signature area; f receives type (critical bit removed)
// and the data.
template <typename F>
bool each_subpacket(cursor area, F f) {
    // area is a copy, so the caller's cursor does not move. Lengths use the one-, two- and
    // five-byte forms of packet headers, e.g. 0xC0 0x05 gives 5+192 = 197. The length counts the
    // type byte, so 0 is refused and the data is len - 1 bytes.
    while (area.left() > 0) {
        const unsigned b = area.u8();
        size_t len;
        if (b < 192)
            len = b;
        else if (b < 255)
            len = ((b - 192) << 8) + area.u8() + 192;
        else
            len = area.u32();
        if (!area.ok() || len == 0 || len > area.left()) return false;
        const unsigned type = area.u8() & 0x7F;
        const uint8_t* data = area.bytes(len - 1);
        // f gets a cursor of its own over the data, so whatever f reads or fails to read cannot
        // put the area cursor out of step.
        f(type, cursor(data, len - 1));
    }
    return area.ok();
}

// Versions 2 and 3 have a fixed layout; version 4 takes its times, flags, preferences, revokers
// and issuer from subpackets.
int parse_signature(cursor& c, pgp_packet* out) {
    pgp_signature s;
    s.version = static_cast<int>(c.u8());
    if (!c.ok()) return too_short(PGP_SIGNATURE);
    if (s.version == 2 || s.version == 3) {
        // The byte after the version must be 5, the length of the hashed fields that follow it.
        if (c.u8() != 5) return too_short(PGP_SIGNATURE);
        s.sig_class = static_cast<int>(c.u8());
        s.created = c.u32();
        s.keyid = c.u64();
        s.has_keyid = true;
        s.pubkey_algo = static_cast<int>(c.u8());
        s.hash_algo = static_cast<int>(c.u8());
        // Two more bytes are passed over, and nothing after them is parsed.
        c.bytes(2);
        if (!c.ok()) return too_short(PGP_SIGNATURE);
        out->body = std::move(s);
        return PGP_OK;
    }
    if (s.version != 4) return unknown_version(PGP_SIGNATURE, static_cast<unsigned>(s.version));
    s.sig_class = static_cast<int>(c.u8());
    s.pubkey_algo = static_cast<int>(c.u8());
    s.hash_algo = static_cast<int>(c.u8());
    // The hashed area comes first, then the unhashed one, each behind a two-byte length; most
    // fields are taken only from the hashed area.
    for (const bool hashed : {true, false}) {
        const size_t len = c.u16();
        const uint8_t* area = c.bytes(len);
        if (!area) return too_short(PGP_SIGNATURE);
        const bool ok = each_subpacket(cursor(area, len), [&](unsigned type, cursor d) {
            switch (type) {
            case 2: if (hashed && d.left() >= 4) s.created = d.u32(); break;
            case 3: if (hashed && d.left() >= 4) s.expires = d.u32(); break;
            case 9: if (hashed && d.left() >= 4) s.key_expires = d.u32(); break;
            case 27:
                if (hashed && d.left() >= 1) {
                    s.key_flags = d.u8();
                    s.has_key_flags = true;
                }
                break;
            case 11:
                if (hashed) {
                    s.pref_sym = d.text(d.left());
                    s.has_pref_sym = true;
                }
                break;
            case 12:
                // 22 bytes hold the class, the algorithm and a 20-byte fingerprint; a shorter
                // subpacket is passed over.
                if (hashed && d.left() >= 22) {
                    pgp_revkey r;
                    r.sig_class = static_cast<int>(d.u8());
                    r.algo = static_cast<int>(d.u8());
                    const uint8_t* fpr = d.bytes(20);
                    std::copy(fpr, fpr + 20, r.fpr.begin());
                    s.revkeys.push_back(r);
                }
                break;
            case 16:
                // In the hashed area each such subpacket replaces the key id; in the unhashed area
                // only the first one counts, and only when the hashed area gave none.
                if (d.left() >= 8 && (hashed || !s.has_keyid)) {
                    s.keyid = d.u64();
                    s.has_keyid = true;
                }
                break;
            default: break;
            }
        });
        if (!ok) return too_short(PGP_SIGNATURE);
    }
    // The two bytes after the areas must be there; the rest of the body is not parsed.
    if (!c.bytes(2)) return too_short(PGP_SIGNATURE);
    out->body = std::move(s);
    return PGP_OK;
}

// The whole body is kept as attrib_data, and its subpackets are read from that copy; image comes
// from the first type 1 subpacket that passes the header checks and leaves bytes after its header.
int parse_attribute(cursor& c, pgp_packet* out) {
    pgp_user_id u;
    u.is_attribute = true;
    u.attrib_data = c.text(c.left());
    const bool ok = each_subpacket(cursor(reinterpret_cast<const uint8_t*>(u.attrib_data.data()), u.attrib_data.size()),
                                   [&](unsigned type, cursor d) {
                                       if (type != 1 || !u.image.empty()) return;
                                       // Image header: little-endian length, version 1, format 1 = JPEG.
                                       const unsigned lo = d.u8(), hi = d.u8();
                                       // The header length counts itself, so 16 means the four
                                       // bytes just read plus 12 more to pass over before the
                                       // image; a value below 4 is refused.
                                       const size_t header = lo | (hi << 8);
                                       const unsigned version = d.u8(), format = d.u8();
                                       if (!d.ok() || version != 1 || format != 1 || header < 4) return;
                                       if (!d.bytes(header - 4)) return;
                                       u.image = d.text(d.left());
                                   });
    if (!ok) return too_short(PGP_ATTRIBUTE);
    // Set even when no image was found, which gives "[image of size 0]".
    u.text = "[image of size " + std::to_string(u.image.size()) + "]";
    out->body = std::move(u);
    return PGP_OK;
}

// Each case parses its leading fields only; bytes after them are left unread unless the case
// checks for them, as the MDC case does.
int parse_body(int tag, cursor& c, pgp_packet* out) {
    switch (tag) {
    case PGP_PUBKEY_ENC: {
        pgp_pubkey_enc p;
        p.version = static_cast<int>(c.u8());
        if (!c.ok()) return too_short(tag);
        if (p.version != 2 && p.version != 3) return unknown_version(tag, static_cast<unsigned>(p.version));
        p.keyid = c.u64();
        p.algo = static_cast<int>(c.u8());
        if (!c.ok()) return too_short(tag);
        out->body = p;
        return PGP_OK;
    }
    case PGP_SIGNATURE: return parse_signature(c, out);
    case PGP_SYMKEY_ENC: {
        pgp_symkey_enc p;
        p.version = static_cast<int>(c.u8());
        if (!c.ok()) return too_short(tag);
        if (p.version != 4) return unknown_version(tag, static_cast<unsigned>(p.version));
        p.cipher = static_cast<int>(c.u8());
        if (!parse_s2k(c, &p.s2k)) return too_short(tag);
        // Any byte left after the S2K counts as an encrypted session key, which is not kept.
        p.has_session_key = c.left() > 0;
        out->body = std::move(p);
        return PGP_OK;
    }
    case PGP_ONEPASS_SIG: {
        pgp_onepass_sig p;
        p.version = static_cast<int>(c.u8());
        if (!c.ok()) return too_short(tag);
        if (p.version != 3) return unknown_version(tag, static_cast<unsigned>(p.version));
        p.sig_class = static_cast<int>(c.u8());
        p.hash_algo = static_cast<int>(c.u8());
        p.pubkey_algo = static_cast<int>(c.u8());
        p.keyid = c.u64();
        p.last = c.u8() != 0;
        if (!c.ok()) return too_short(tag);
        out->body = p;
        return PGP_OK;
    }
    case PGP_SECRET_KEY:
    case PGP_PUBLIC_KEY:
    case PGP_SECRET_SUBKEY:
    case PGP_PUBLIC_SUBKEY: return parse_key(tag, c, out);
    // The trust body is accepted and dropped, so the packet keeps the empty body packet_release
    // gave it.
    case PGP_TRUST: return PGP_OK;
    case PGP_USER_ID: {
        pgp_user_id u;
        u.text = c.text(c.left());
        out->body = std::move(u);
        return PGP_OK;
    }
    case PGP_ATTRIBUTE: return parse_attribute(c, out);
    case PGP_OLD_COMMENT:
    case PGP_COMMENT: out->body = pgp_comment{c.text(c.left())}; return PGP_OK;
    case PGP_MDC: {
        pgp_mdc m;
        const uint8_t* h = c.bytes(20);
        // The body must be exactly 20 bytes long.
        if (!h || c.left() != 0) return too_short(tag);
        std::copy(h, h + 20, m.hash.begin());
        out->body = m;
        return PGP_OK;
    }
    case PGP_GPG_CONTROL: out->body = pgp_control{c.text(c.left())}; return PGP_OK;
    // Reached only by a tag that parsed_tag lists but this switch lacks, after its body was
    // collected.
    default: return PGP_SKIPPED;
    }
}

// Must list the same tags as the cases of parse_body: a tag left out here is skipped unread, and
// one added without a case is collected and then skipped.
bool parsed_tag(int tag) {
    switch (tag) {
    case PGP_PUBKEY_ENC: case PGP_SIGNATURE: case PGP_SYMKEY_ENC: case PGP_ONEPASS_SIG:
    case PGP_SECRET_KEY: case PGP_PUBLIC_KEY: case PGP_SECRET_SUBKEY: case PGP_TRUST:
    case PGP_USER_ID: case PGP_PUBLIC_SUBKEY: case PGP_OLD_COMMENT: case PGP_ATTRIBUTE:
    case PGP_MDC: case PGP_COMMENT: case PGP_GPG_CONTROL:
        return true;
    default:
        return false;
    }
}

// Data packets: their headers are read, the data is passed over.
int read_data_packet(int tag, body_reader& body, pgp_packet* out, bool pass_data) {
    uint64_t total = 0;
    const bool known = body.known_length(&total);
    // Room for the largest literal header: format, name length, a 255-byte name and the 4-byte
    // time.
    uint8_t head[1 + 1 + 255 + 4];
    switch (tag) {
    case PGP_COMPRESSED: {
        if (body.read(head, 1) != 1) return too_short(tag);
        out->body = pgp_compressed{head[0]};
        break;
    }
    case PGP_ENCRYPTED:
    case PGP_ENCRYPTED_MDC: {
        pgp_encrypted e;
        e.mdc = tag == PGP_ENCRYPTED_MDC;
        if (e.mdc) {
            if (body.read(head, 1) != 1) return too_short(tag);
            e.version = head[0];
            // Only version 1 is accepted; for any other the rest of the body is read and dropped
            // before returning.
            if (e.version != 1) {
                body.skip();
                return unknown_version(tag, head[0]);
            }
        }
        e.length_known = known;
        // The length after the version byte, e.g. a definite 500 gives 499 with MDC and 500
        // without.
        e.length = known ? total - (e.mdc ? 1 : 0) : 0;
        out->body = e;
        break;
    }
    case PGP_LITERAL: {
        pgp_literal l;
        if (body.read(head, 2) != 2) return too_short(tag);
        l.format = head[0];
        const size_t name_len = head[1];
        if (body.read(head, name_len + 4) != name_len + 4) return too_short(tag);
        l.name.assign(reinterpret_cast<const char*>(head), name_len);
        l.timestamp = (uint32_t{head[name_len]} << 24) | (uint32_t{head[name_len + 1]} << 16) |
                      (uint32_t{head[name_len + 2]} << 8) | head[name_len + 3];
        l.length_known = known;
        // Getting here means the definite length covered 6 + name_len header bytes, e.g. 100 bytes
        // with the 5-byte name "a.txt" leave 89 bytes of data.
        l.length = known ? total - 6 - name_len : 0;
        out->body = std::move(l);
        break;
    }
    default: break;
    }
    // Without pass_data the reader is left at the start of the data for the caller to read; with
    // it the data is drained, so the next read starts at the next header.
    if (pass_data) body.skip();
    // A length the data did not back turns a packet read so far into PGP_INVALID.
    return body.truncated() ? too_short(tag) : PGP_OK;
}

// The body is drained first so the reader stays at the next packet header.
int too_large(int tag, body_reader& body) {
    body.skip();
    pgp_log("packet(%d) too large, skipped\n", tag);
    return PGP_SKIPPED;
}

// Reads a whole body of at most pgp_max_body bytes into buf. The buffer
// grows with what arrives, so a length the data does not back costs little.
int collect_body(int tag, body_reader& body, std::vector<uint8_t>* buf) {
    uint64_t len = 0;
    const bool known = body.known_length(&len);
    if (known && len > pgp_max_body) return too_large(tag, body);
    constexpr size_t step = 64 * 1024;
    for (;;) {
        const size_t have = buf->size();
        // A known length is read in 64 KiB steps up to that length, e.g. 150000 bytes as 65536,
        // 65536 and 18928; without one at most one byte past pgp_max_body is asked for, so a body
        // reaching that byte counts as too large.
        const size_t want = known ? static_cast<size_t>(std::min<uint64_t>(step, len - have))
                                  : std::min(step, pgp_max_body + 1 - have);
        if (want == 0) break;
        buf->resize(have + want);
        const size_t n = body.read(buf->data() + have, want);
        buf->resize(have + n);
        // Only possible without a known length, since a known one was checked above.
        if (buf->size() > pgp_max_body) return too_large(tag, body);
        if (n < want) break;
    }
    return body.truncated() ? too_short(tag) : PGP_OK;
}

int read_packet(iobuf* reader, pgp_packet* packet, bool pass_data) {
    // Cleared first, so a caller reusing one record never sees an earlier body.
    packet_release(packet);
    if (!reader) return PGP_END;
    const char* name = iobuf_name(reader);
    const int ctb = iobuf_get(reader);
    // Running out at a header is a clean end unless the reader recorded an error.
    if (ctb == -1) return iobuf_error(reader) ? PGP_READ_ERROR : PGP_END;
    pgp_header header;
    if (!pgp_decode_header(ctb, [reader] { return iobuf_get(reader); }, &header)) {
        // A byte without the top bit is not a header at all; for the others the decoder's problem
        // text names what was missing.
        if (ctb & 0x80)
            pgp_log("%s: %s\n", name, header.problem);
        else
            pgp_log("%s: invalid packet (ctb=%02x)\n", name, ctb);
        return PGP_INVALID;
    }
    const int tag = header.tag;
    body_reader body(reader, header.body, header.length);
    packet->tag = tag;
    int rc;
    if (tag == PGP_COMPRESSED || tag == PGP_ENCRYPTED || tag == PGP_ENCRYPTED_MDC || tag == PGP_LITERAL) {
        // Literal data is always drained; compressed and encrypted data only when pass_data is
        // set.
        rc = read_data_packet(tag, body, packet, pass_data || tag == PGP_LITERAL);
    } else if (!parsed_tag(tag)) {
        body.skip();
        rc = PGP_SKIPPED;
    } else {
        std::vector<uint8_t> buf;
        rc = collect_body(tag, body, &buf);
        if (rc == PGP_OK) {
            cursor c(buf.data(), buf.size());
            rc = parse_body(tag, c, packet);
            // length records the body size, which read_block counts against its byte limit.
            packet->length = buf.size();
        }
        // Secret key bodies may hold unprotected key material.
        OPENSSL_cleanse(buf.data(), buf.size());
    }
    // A packet that failed or was skipped leaves with tag 0 and no body.
    if (rc != PGP_OK) packet_release(packet);
    // An invalid packet that came from a failed read is reported as a read error, so callers can
    // tell damaged data from lost data.
    if (rc == PGP_INVALID && iobuf_error(reader)) return PGP_READ_ERROR;
    return rc;
}

}  // namespace

bool pgp_decode_header(int ctb, const std::function<int()>& next, pgp_header* header) {
    *header = pgp_header{};
    const auto refuse = [header](const char* problem) {
        header->problem = problem;
        return false;
    };
    // Bit 0x40 picks the new format, whose tag is the low 6 bits (0xC2 gives tag 2); the old
    // format keeps the tag in bits 2 to 5 and the length type in bits 0 and 1, so 0x99 gives tag 6
    // with two length bytes.
    if (ctb == -1 || !(ctb & 0x80)) return refuse("invalid packet");
    uint64_t len = 0;
    if (ctb & 0x40) {
        header->tag = ctb & 0x3F;
        const int c = next();
        if (c == -1) return refuse("1st length byte missing");
        if (c < 192) {
            len = static_cast<uint64_t>(c);
        } else if (c < 224) {
            const int c2 = next();
            if (c2 == -1) return refuse("2nd length byte missing");
            len = (static_cast<uint64_t>(c - 192) << 8) + static_cast<uint64_t>(c2) + 192;
        } else if (c < 255) {
            // Only the first chunk's length is returned; body_reader reads the length of each
            // later chunk.
            header->body = pgp_header::framing::partial;
            len = uint64_t{1} << (c & 0x1F);
        } else {
            for (int i = 0; i < 4; ++i) {
                const int b = next();
                if (b == -1) return refuse("4 byte length invalid");
                len = (len << 8) | static_cast<uint64_t>(b);
            }
        }
    } else {
        header->tag = (ctb >> 2) & 0x0F;
        const int type = ctb & 3;
        // Length type 3 has no length bytes, and the body runs to the end of the data.
        if (type == 3) {
            header->body = pgp_header::framing::to_end;
        } else {
            // Types 0, 1 and 2 take 1, 2 and 4 big-endian length bytes.
            for (int i = 0; i < (1 << type); ++i) {
                const int b = next();
                if (b == -1) return refuse("1st length byte missing");
                len = (len << 8) | static_cast<uint64_t>(b);
            }
        }
    }
    header->length = len;
    return true;
}

// Finds one packet inside data without reading its body; partial framing is refused, and span
// holds the tag, the header start, the body start and the body end.
bool pgp_packet_span(std::string_view data, size_t at, pgp_span* span) {
    if (at >= data.size()) return false;
    size_t pos = at + 1;
    const auto next = [&]() -> int { return pos < data.size() ? static_cast<uint8_t>(data[pos++]) : -1; };
    pgp_header header;
    if (!pgp_decode_header(static_cast<uint8_t>(data[at]), next, &header) ||
        header.body == pgp_header::framing::partial)
        return false;
    const uint64_t length = header.body == pgp_header::framing::to_end ? data.size() - pos : header.length;
    // Compared against the bytes remaining, so a huge length cannot wrap pos + length.
    if (length > data.size() - pos) return false;
    *span = pgp_span{header.tag, at, pos, pos + static_cast<size_t>(length)};
    return true;
}

bool pgp_is_ecc(int algo) { return algo == 18 || algo == 19 || algo == 22; }

int packet_read(iobuf* reader, pgp_packet* packet) { return read_packet(reader, packet, true); }

int packet_read_to_data(iobuf* reader, pgp_packet* packet) { return read_packet(reader, packet, false); }

void packet_release(pgp_packet* packet) {
    if (!packet) return;
    // Tag 0 and an empty body are what read_block takes as no pending packet.
    packet->tag = 0;
    packet->length = 0;
    packet->body = std::monostate{};
}

unsigned pgp_key::bits() const {
    if (pgp_is_ecc(algo)) return curve_bits;  // the point's size says little
    return mpis.empty() ? 0 : mpis[0].bits;
}

// Two uppercase digits per byte, high nibble first; a len of 0 gives an empty string.
std::string pgp_hex(const uint8_t* bytes, size_t len) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out(len * 2, '0');
    for (size_t i = 0; i < len; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}

std::string pgp_keyid_hex(uint64_t keyid) {
    uint8_t b[8];
    // Most significant byte first, e.g. 0x0123456789ABCDEF gives "0123456789ABCDEF".
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(keyid >> (56 - 8 * i));
    return pgp_hex(b, 8);
}

// Uses fpr_len as set_key_identity left it: 20 bytes for version 4, 16 for the older RSA keys, and
// an empty string when no fingerprint was made.
std::string pgp_fpr_hex(const pgp_key& key) { return pgp_hex(key.fpr.data(), key.fpr_len); }
