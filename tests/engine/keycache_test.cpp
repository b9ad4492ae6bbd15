/*
 * Tests the key cache and the keyring reader. The cache is filled from an engine listing, secret
 * and public caches are paired, and keyring files are scanned to attach photos, revokers, cipher
 * preferences and secret-protection flags. Keys are then looked up by text, key id or fingerprint,
 * and key_from_keyring builds a single key straight from a keyring file. Fixtures give a private
 * copy of the rich keyrings, a keyring made with the gpg1 and gpg 2.2 tools, or a fake engine run
 * from a script. The full cache test runs fill, secret scan, pairing and public scan in that
 * order.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "iobuf.h"
#include "keyblock.h"
#include "keycache.h"
#include "gpg2_keys.h"
#include "packet_bytes.h"
#include "rich_keys.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// A key as a listing would give it: one primary record per id.
engine_key* make_key(const std::string& fpr, const std::string& uid, bool secret = false) {
    // The key id is the last 16 hex digits of the 40-digit fingerprint (substr(24)). For example,
    // fingerprint 0123456789ABCDEF0123456789ABCDEF01234567 gives key id 89ABCDEF01234567.
    engine_key* key = nullptr;
    EXPECT_EQ(secret ? key_new_secret(&key) : key_new(&key), GPGME_No_Error);
    key->keys[0].fpr = fpr;
    key->keys[0].keyid = fpr.substr(24);
    engine_userid u;
    u.text = uid;
    key->uids.push_back(u);
    return key;
}

// Each test gets a fresh, empty cache that is released when the test's scope ends.
struct Cache {
    key_cache* c = nullptr;
    Cache() { EXPECT_EQ(key_cache_new(&c), GPGME_No_Error); }
    ~Cache() { key_cache_release(c); }
    // Once the cache holds the key, the caller's own reference is dropped. The returned pointer
    // then lives only as long as the cache's reference, and tests compare lookup results to it by
    // identity.
    engine_key* add(engine_key* key) {
        EXPECT_EQ(key_cache_add(c, key), GPGME_No_Error);
        key_release(key);  // the cache keeps its own reference
        return key;
    }
};

// The rich keyrings in a fresh application folder.
class RichApp : public ::testing::Test {
protected:
    // The three ring files are copied into the new folder's encrypt directory, so scans and the
    // real engine work on a private copy. copy_file throws if a target already exists, which a
    // fresh folder rules out.
    RichApp() : app(Engine::Real, false) {
        for (const char* f : {"pubring.gpg", "secring.gpg", "trustdb.gpg"})
            std::filesystem::copy_file(rich.home + "/" + f, ring(f));
    }
    std::string ring(const char* name) const { return app.encrypt_dir() + "/" + name; }
    // rich is declared before app, so it is bound first. Both are ready when the constructor body
    // copies the files.
    const RichKeys& rich = rich_keys();
    TestAppDir app;
};

// Gives the key only when the lookup succeeds and null otherwise, so a case can be compared
// against an expected pointer or nullptr in one expression. A nonzero paired asks for the public
// key paired with a secret entry.
engine_key* find(key_cache* c, const char* pattern, int paired = 0) {
    engine_key* key = nullptr;
    return key_cache_find(c, pattern, paired, &key) == GPGME_No_Error ? key : nullptr;
}

// The key-id counterpart of find. The cases below show it never matches user-id text.
engine_key* find_id(key_cache* c, const std::string& id, int paired = 0) {
    engine_key* key = nullptr;
    return key_cache_find_keyid(c, id.c_str(), paired, &key) == GPGME_No_Error ? key : nullptr;
}

// Casting to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Progress is registered only on the public cache, with 77 as the total it reports. The secret
// fill therefore adds nothing to the vector.
TEST_F(RichApp, FilledPairedAndScannedCacheCarriesTheKeyringFacts) {
    Cache pub, sec;
    std::vector<int> progress;
    key_cache_set_progress(pub.c, [](void* v, const char* what, int, long long, long long total) {
        if (std::string(what) == "keylist") static_cast<std::vector<int>*>(v)->push_back(static_cast<int>(total));
    }, &progress, 77);
    ASSERT_EQ(key_cache_fill(pub.c, "", 0), GPGME_No_Error);
    ASSERT_EQ(key_cache_fill(sec.c, "", 1), GPGME_No_Error);
    // One call for each of the three listed public keys, and each call reports the 77 given as the
    // total.
    EXPECT_EQ(progress, (std::vector<int>{77, 77, 77}));
    ASSERT_EQ(key_cache_count(pub.c), 3);
    ASSERT_EQ(key_cache_count(sec.c), 3);
    // The secret ring is scanned before pairing. Test SmartcardStubMarksThePublicKeyAfterPairing
    // shows that facts found this way reach the public key through the pairing.
    EXPECT_EQ(key_cache_scan_keyrings(sec.c, nullptr, ring("secring.gpg").c_str()), GPGME_No_Error);
    EXPECT_EQ(key_cache_pair_secret(pub.c, sec.c), GPGME_No_Error);
    EXPECT_EQ(key_cache_scan_keyrings(pub.c, ring("pubring.gpg").c_str(), nullptr), GPGME_No_Error);

    // The photo, the single revoker and the cipher preferences come from the public ring scan.
    const engine_key* photo = find_id(pub.c, rich.photo_fpr);
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->photo, test_jpeg());
    ASSERT_EQ(photo->revokers.size(), 1u);
    EXPECT_EQ(photo->revokers[0].algo, 17);
    EXPECT_EQ(photo->revokers[0].fpr, rich.dsa_fpr);
    EXPECT_EQ(photo->pref_ciphers, rich_pref_ciphers);
    // Only the DSA key's secret part is protected, which tells the two keys' secret facts apart.
    EXPECT_FALSE(photo->protected_secret);

    const engine_key* dsa = find_id(pub.c, rich.dsa_fpr);
    ASSERT_NE(dsa, nullptr);
    EXPECT_TRUE(dsa->protected_secret);
    EXPECT_FALSE(dsa->card_stub);
    EXPECT_TRUE(dsa->photo.empty());
    EXPECT_TRUE(dsa->revokers.empty());
    EXPECT_EQ(dsa->pref_ciphers.size(), 5u);

    // Secret entries lead to their public keys.
    EXPECT_EQ(find_id(sec.c, rich.dsa_fpr, 1), dsa);
    // A text lookup in the secret cache with paired set also ends at the public entry.
    EXPECT_EQ(find(sec.c, "cn@example.org", 1), dsa);
    // The user-id text and the fingerprint both find the same entry.
    EXPECT_EQ(find(pub.c, rich_gb_uid), find_id(pub.c, rich.gb_fpr));

    // A second scan adds nothing twice.
    EXPECT_EQ(key_cache_scan_keyrings(pub.c, ring("pubring.gpg").c_str(), nullptr), GPGME_No_Error);
    // Rescanning the same ring leaves one revoker, so scan results are not appended a second time.
    EXPECT_EQ(photo->revokers.size(), 1u);
}

// The result depends on the exit code and the log together. A logged invalid option with exit 2
// fails with no keys. A listed key with another log line and exit 2 still succeeds. A killed
// engine is an error even though the key read before the kill stays in the cache.
TEST(KeyCacheFill, ExitCodeAndLogDecideTheResult) {
    const struct {
        const char* script;
        engine_error want;
        int keys;
    } cases[] = {
        {"logger gpg: /x/Encrypt/gpg.conf:1: invalid option\nexit 2\n", GPGME_Conf_InvOption, 0},
        {"stdout pub:u:1024:1:0123456789ABCDEF:1:::u:::escaESCA:\nlogger gpg: keyring not found\nexit 2\n",
         GPGME_No_Error, 1},
        {"stdout pub:u:1024:1:0123456789ABCDEF:1:::u:::escaESCA:\nexit 0\n", GPGME_No_Error, 1},
        // A killed engine gave a short list, whatever its log says.
        {"stdout pub:u:1024:1:0123456789ABCDEF:1:::u:::escaESCA:\ndie\n", GPGME_Internal_GPG_Problem, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        TestAppDir app(Engine::Fake);
        FakeEngine fake(c.script);
        Cache cache;
        // The pattern holds a space, a semicolon and quotes. The argv checks below show that it
        // reaches the engine as one unsplit argument.
        EXPECT_EQ(key_cache_fill(cache.c, "a b; \"c\"", 0), c.want);
        EXPECT_EQ(key_cache_count(cache.c), c.keys);
        // The pattern stays one word, after "--".
        const auto argv = fake.last_argv();
        ASSERT_GE(argv.size(), 2u);
        // "--" ends the option list, so a pattern beginning with '-' cannot be read as an option.
        EXPECT_EQ(argv[argv.size() - 2], "--");
        EXPECT_EQ(argv.back(), "a b; \"c\"");
    }
}

TEST(KeyCacheFill, BrokenOptionsFileOfTheRealEngineIsReported) {
    TestAppDir app;
    // Only the second line is invalid; the fill must still report the bad option instead of
    // listing keys.
    testsupport::write_file(app.encrypt_dir() + "/gpg.conf", "charset utf-8\nno-such-option-here\n");
    Cache cache;
    // The engine complains on its error output before it reads its options.
    EXPECT_EQ(key_cache_fill(cache.c, "", 0), GPGME_Conf_InvOption);
}

// Matching works like this: text is matched without regard to case. 8 digits match the end of a
// key id, and "0x" with 16 digits matches the whole key id. 40 digits match the fingerprint, and
// 12 digits match within it. In fa, 0123456789ABCDEF is the start of the fingerprint but not part
// of the key id 89ABCDEF01234567, so it finds nothing.
TEST(KeyCacheFind, UserSearchesByTextKeyIdOrFingerprint) {
    const std::string fa = "0123456789ABCDEF0123456789ABCDEF01234567";
    const std::string fb = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";
    Cache cache;
    engine_key* a = cache.add(make_key(fa, "Alpha Person <ALPHA@example.org>"));
    engine_key* b = cache.add(make_key(fb, "Beta Person <beta@example.org>"));
    const struct {
        std::string pattern;
        engine_key* want;
    } cases[] = {
        {"alpha@example", a},                      // text without regard to case
        {fa.substr(32), a},                        // 8 digits: the end of the key id
        {lower(fb.substr(32)), b},
        {"0x" + fb.substr(24), b},                 // "0x" and 16 digits: the key ids
        {fb, b},                                   // 40 digits: the fingerprints
        {fa.substr(0, 12), a},                     // 12 digits: within the fingerprint
        {"FEDCBA98", b},                           // 8 digits found inside b's key id
        {"0123456789ABCDEF", nullptr},             // 16 digits: not within a key id
        {"gamma", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(find(cache.c, c.pattern.c_str()), c.want);
    }
}

// Program lookups never read user-id text, so Carol, whose user id contains d's key id
// 0123456789ABCDEF, is never returned. e (7777777789ABCDEF) was added before d and shares its last
// eight digits. A bare 89ABCDEF therefore gives e, the earlier entry. Fewer than eight digits, a
// non-hex digit, plain text and the empty string all find nothing.
TEST(KeyCacheFind, ProgramLookupsMatchKeyIdsOnly) {
    // c's user id holds d's key id; e and d share their last eight digits.
    const std::string fd = "1111111111111111111111110123456789ABCDEF";
    const std::string fe = "2222222222222222222222227777777789ABCDEF";
    Cache cache;
    cache.add(make_key("3333333333333333333333333333333333333333", "Carol 0123456789ABCDEF"));
    engine_key* e = cache.add(make_key(fe, "Eve"));
    engine_key* d = cache.add(make_key(fd, "Dave"));
    const struct {
        std::string id;
        engine_key* want;
    } cases[] = {
        {fd.substr(24), d},
        {"0x" + lower(fd.substr(24)), d},
        {fe.substr(24), e},
        {"89ABCDEF", e},             // eight digits: the first key in cache order
        {fd.substr(10), d},          // a longer end of the fingerprint
        {fd, d},
        {"9ABCDEF", nullptr},        // fewer than eight digits
        {"0123456789ABCDEG", nullptr},
        {"Dave", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(find_id(cache.c, c.id), c.want);
    }
    // No secret cache was paired with this one, so even an existing id gives no paired key.
    EXPECT_EQ(find_id(cache.c, fd.substr(24), 1), nullptr);  // no paired key
    // A null id is reported as an error, not treated as an empty match.
    EXPECT_EQ(key_cache_find_keyid(cache.c, nullptr, 0, &d), GPGME_General_Error);
}

// Hiding by text removes a from text and key-id lookups and from the count. The raw walk still
// returns a and b in insertion order.
TEST(KeyCacheFind, HiddenEntriesAreNotFoundButStillWalked) {
    Cache cache;
    engine_key* a = cache.add(make_key("0123456789ABCDEF0123456789ABCDEF01234567", "Alpha"));
    engine_key* b = cache.add(make_key("FEDCBA9876543210FEDCBA9876543210FEDCBA98", "Beta"));
    EXPECT_EQ(key_cache_hide(cache.c, "alpha"), GPGME_No_Error);
    EXPECT_EQ(find(cache.c, "alpha"), nullptr);
    // This is a's key id.
    EXPECT_EQ(find_id(cache.c, "89ABCDEF01234567"), nullptr);
    // Hidden entries are not counted.
    EXPECT_EQ(key_cache_count(cache.c), 1);

    engine_key* key = nullptr;
    key_cache_rewind(cache.c);
    // There is no rewind between the rounds. After the walk ends with Invalid_Value and a null
    // key, the next call starts again at the first entry.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(key_cache_next(cache.c, 0, &key), GPGME_No_Error);
        EXPECT_EQ(key, a);
        EXPECT_EQ(key_cache_next(cache.c, 0, &key), GPGME_No_Error);
        EXPECT_EQ(key, b);
        EXPECT_EQ(key_cache_next(cache.c, 0, &key), GPGME_Invalid_Value);
        EXPECT_EQ(key, nullptr);
    }
}

// The facts from the photo key's block reach only the key with that exact fingerprint. A key
// sharing its last eight digits gets nothing, and neither does a key whose user id names its key
// id. The scan returns General_Error here yet still attaches the facts. A missing file for either
// ring gives File_Error.
TEST(KeyCacheScan, FactsGoOnlyToTheKeyWhoseBlockCarriesThem) {
    const RichKeys& rich = rich_keys();
    Cache cache;
    // Before the real key: one sharing its short key id, one whose user id
    // names its key id.
    engine_key* twin = cache.add(make_key("9999999999999999999999999999999" + rich.photo_fpr.substr(31), "Twin"));
    engine_key* namer = cache.add(make_key("8888888888888888888888888888888888888888", "Namer " + rich.photo_fpr.substr(24)));
    engine_key* photo = cache.add(make_key(rich.photo_fpr, "Rich Photo <photo@example.org>"));
    EXPECT_EQ(key_cache_scan_keyrings(cache.c, (rich.home + "/pubring.gpg").c_str(), nullptr), GPGME_General_Error);
    EXPECT_EQ(photo->photo, test_jpeg());
    EXPECT_EQ(photo->revokers.size(), 1u);
    EXPECT_EQ(photo->pref_ciphers, rich_pref_ciphers);
    for (const engine_key* other : {twin, namer}) {
        EXPECT_TRUE(other->photo.empty());
        EXPECT_TRUE(other->revokers.empty());
        EXPECT_TRUE(other->pref_ciphers.empty());
    }
    TempDir dir;
    EXPECT_EQ(key_cache_scan_keyrings(cache.c, dir.file("missing").c_str(), nullptr), GPGME_File_Error);
    EXPECT_EQ(key_cache_scan_keyrings(cache.c, nullptr, dir.file("missing").c_str()), GPGME_File_Error);
}

TEST(KeyCacheScan, SmartcardStubMarksThePublicKeyAfterPairing) {
    const RichKeys& rich = rich_keys();
    // The photo key's public part with GnuPG's divert-to-card S2K.
    ByteReader pubring(read_file(rich.home + "/pubring.gpg"));
    pgp_packet first;
    ASSERT_EQ(packet_read(pubring.get(), &first), PGP_OK);
    const auto& pub = std::get<pgp_key>(first.body);
    const std::string public_part(pub.public_part.begin(), pub.public_part.end());
    TempDir dir;
    // Packet tag 5 is a secret key packet and tag 13 a user id packet. The secret body is the
    // public part followed by the stub bytes.
    write_file(dir.file("secring.gpg"),
               new_packet(5, public_part + "\xFF\x07\x65\x02GNU\x02\x10" + "D2760001240102000005000012340000") +
                   new_packet(13, "Rich Photo <photo@example.org>"));

    Cache pub_cache, sec_cache;
    engine_key* public_key = pub_cache.add(make_key(rich.photo_fpr, "Rich Photo"));
    // secret=true makes this entry come from key_new_secret.
    sec_cache.add(make_key(rich.photo_fpr, "Rich Photo", true));
    EXPECT_EQ(key_cache_scan_keyrings(sec_cache.c, nullptr, dir.file("secring.gpg").c_str()), GPGME_No_Error);
    EXPECT_EQ(key_cache_pair_secret(pub_cache.c, sec_cache.c), GPGME_No_Error);
    // After the scan and the pairing, both flags sit on the public key, not only on the secret
    // entry.
    EXPECT_TRUE(public_key->card_stub);
    EXPECT_TRUE(public_key->protected_secret);
    EXPECT_EQ(find_id(sec_cache.c, rich.photo_fpr, 1), public_key);
}

// All three spellings of the DSA key's id give the same key: the 16-digit key id, "0x" with the
// last 8 digits in lower case, and the full fingerprint. The primary key has algo 17, 1024 bits,
// and can sign and certify. The subkey (algo 16) shows none of the three flags tested here.
TEST(KeyFromKeyring, BuildsTheKeyOfTheBlockThatCarriesTheId) {
    const RichKeys& rich = rich_keys();
    iobuf* ring = iobuf_open_path((rich.home + "/pubring.gpg").c_str());
    ASSERT_NE(ring, nullptr);
    engine_key* key = nullptr;
    // key is reused for each id and released at the end of each pass.
    for (const std::string& id : {rich.dsa_fpr.substr(24), "0x" + lower(rich.dsa_fpr.substr(32)), rich.dsa_fpr}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(key_from_keyring(ring, id.c_str(), &key), GPGME_No_Error);
        ASSERT_EQ(key->keys.size(), 2u);
        EXPECT_EQ(key->keys[0].fpr, rich.dsa_fpr);
        EXPECT_EQ(key->keys[0].keyid, rich.dsa_fpr.substr(24));
        EXPECT_EQ(key->keys[0].algo, 17);
        EXPECT_EQ(key->keys[0].length, 1024);
        EXPECT_TRUE(key->keys[0].can_sign && key->keys[0].can_certify);
        EXPECT_FALSE(key->keys[0].can_encrypt);
        EXPECT_EQ(key->keys[1].algo, 16);
        EXPECT_FALSE(key->keys[1].can_sign || key->keys[1].can_certify || key->keys[1].can_encrypt);
        ASSERT_EQ(key->uids.size(), 1u);
        EXPECT_EQ(key->uids[0].text, rich_dsa_uid);
        EXPECT_EQ(key->uids[0].email, "cn@example.org");
        key_release(key);
    }
    // Named by its subkey, a key starts at the subkey.
    const std::string subkey_id = [&] {
        // read_block is called twice on a fresh reader, keeping pending across the calls. block[3]
        // of the result holds the subkey packet whose id names the key below.
        ByteReader r(read_file(rich.home + "/pubring.gpg"));
        pgp_packet pending;
        std::vector<pgp_packet> block;
        read_block(r.get(), &pending, &block);
        read_block(r.get(), &pending, &block);
        return pgp_keyid_hex(std::get<pgp_key>(block[3].body).keyid);
    }();
    // Named by a subkey, the built key holds only that subkey, which becomes keys[0].
    ASSERT_EQ(key_from_keyring(ring, subkey_id.c_str(), &key), GPGME_No_Error);
    ASSERT_EQ(key->keys.size(), 1u);
    EXPECT_EQ(key->keys[0].keyid, subkey_id);
    key_release(key);

    // An id absent from the ring is an error and leaves key null. The 5-digit id below is also
    // rejected.
    EXPECT_EQ(key_from_keyring(ring, "0123456789ABCDEF", &key), GPGME_General_Error);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(key_from_keyring(ring, "C9062", &key), GPGME_General_Error);
    iobuf_close(ring);
}

namespace {

// A keyring with what a key's validity can show: made by gpg1, and by gpg 2.2
// with a faked clock for what gpg1 cannot make (keys that expired).
class ValidityRing : public ::testing::Test {
protected:
    void SetUp() override {
        // gpg warns about a home directory that others can read, so the temporary home is closed
        // to everyone but the owner.
        chmod(home.path().c_str(), 0700);
        // Valid Key expires after two years; Revoked Key never expires and is revoked below.
        gen("Valid Key", "valid@example.org", "2y");
        gen("Revoked Key", "revoked@example.org", "0");
        // valid: a revoked user id, a subkey valid for a year, a revoked subkey.
        edit("valid@example.org", "adduid\nGone Uid\ngone@example.org\n\nsave\n");
        edit("valid@example.org", "uid 2\nrevuid\ny\n0\n\ny\nsave\n");
        edit("valid@example.org", "addkey\n6\n1024\n1y\nsave\n");
        edit("valid@example.org", "addkey\n6\n1024\n0\nsave\n");
        edit("valid@example.org", "key 2\nrevkey\ny\n0\n\ny\nsave\n");
        // revoked: by its revocation certificate.
        std::string cert;
        // The certificate is written to cert and then imported; importing it is what revokes the
        // key.
        ASSERT_EQ(run_gpg1(home.path(), {"--command-fd", "0", "--armor", "--gen-revoke", "revoked@example.org"},
                           "y\n0\n\ny\n", &cert),
                  0);
        ASSERT_EQ(run_gpg1(home.path(), {"--batch", "--import"}, cert), 0);
        // Keys of 2020: one that lived a day with a subkey of the same kind;
        // one whose subkey never expires but whose primary key did; a
        // certify-only one whose signing subkey lived a day.
        const char* then = "20200101T000000";
        // Gpg2Keys makes keys with a fixed creation time in the past and a one-day lifetime. They
        // are already expired by the time the test runs.
        Gpg2Keys old;
        old.add(old.gen("Old Key <old@example.org>", "rsa1024", "default", "1d", then), "rsa1024", "encr", "1d", then);
        old.add(old.gen("Old Primary <oldprimary@example.org>", "rsa1024", "sign", "1d", then), "rsa1024", "encr", "never",
                then);
        old.add(old.gen("Old Subkey <oldsub@example.org>", "rsa1024", "cert", "never", then), "rsa1024", "sign", "1d",
                then);
        ASSERT_EQ(run_gpg1(home.path(), {"--batch", "--import"}, old.export_public()), 0);
    }

    // Builds an unattended key generation parameter block: one RSA primary key and one RSA subkey.
    void gen(const char* name, const char* email, const char* expire) {
        const std::string params = std::string("Key-Type: RSA\nKey-Length: 1024\nSubkey-Type: RSA\nSubkey-Length: 1024\n") +
                                   "Name-Real: " + name + "\nName-Email: " + email + "\nExpire-Date: " + expire +
                                   "\n%commit\n";
        ASSERT_EQ(run_gpg1(home.path(), {"--batch", "--quick-random", "--gen-key"}, params), 0);
    }
    void edit(const char* email, const std::string& answers) {
        ASSERT_EQ(run_gpg1(home.path(), {"--quick-random", "--command-fd", "0", "--edit-key", email}, answers), 0)
            << answers;
    }

    TempDir home;
};

// Splits on every colon, keeping empty fields and whatever follows the last colon. For example,
// "a::b" gives {"a","","b"} and "a:" gives {"a",""}.
std::vector<std::string> colon_fields(const std::string& line) {
    std::vector<std::string> f;
    size_t at = 0;
    for (size_t c; (c = line.find(':', at)) != std::string::npos; at = c + 1) f.push_back(line.substr(at, c - at));
    f.push_back(line.substr(at));
    return f;
}

}  // namespace

// The test walks gpg1's own colon listing. For each pub record it builds the key from the ring by
// key id and compares its revoked and expired flags. Each later pub or sub record is checked
// against keys[sub] in order, and each uid record against uids[uid]. The flags checked at the end
// prove that the ring contained every case.
TEST_F(ValidityRing, KeyFromKeyringAgreesWithTheEngineListing) {
    std::string listing;
    ASSERT_EQ(run_gpg1(home.path(), {"--with-colons", "--fixed-list-mode", "-k"}, "", &listing), 0);
    iobuf* ring = iobuf_open_path((home.path() + "/pubring.gpg").c_str());
    ASSERT_NE(ring, nullptr);
    engine_key* key = nullptr;
    size_t sub = 0, uid = 0, keys_seen = 0;
    bool key_revoked = false, key_expired = false;
    bool saw_revoked_uid = false, saw_revoked_sub = false, saw_expired = false, saw_revoked = false;
    bool saw_expired_by_primary = false;
    size_t at = 0;
    while (at < listing.size()) {
        const size_t end = listing.find('\n', at);
        const std::vector<std::string> f = colon_fields(listing.substr(at, end - at));
        // A final line without a newline is still parsed, and the loop then ends.
        at = end == std::string::npos ? listing.size() : end + 1;
        // Shorter records are skipped. Fields used below are f[1] validity letters, f[4] key id,
        // f[6] expiry, f[9] user-id text and f[11] capabilities.
        if (f.size() < 10) continue;
        const bool revoked = f[1].find('r') != std::string::npos;
        const bool expired = f[1].find('e') != std::string::npos;
        if (f[0] == "pub") {
            // Each pub record starts a new key and resets the subkey and user-id counters.
            key_release(key);
            key = nullptr;
            ASSERT_EQ(key_from_keyring(ring, f[4].c_str(), &key), GPGME_No_Error) << f[4];
            sub = 0;
            uid = 0;
            ++keys_seen;
            key_revoked = revoked;
            key_expired = expired;
            EXPECT_EQ(key->revoked, revoked) << f[4];
            EXPECT_EQ(key->expired, expired) << f[4];
            saw_revoked |= revoked;
            saw_expired |= expired;
        }
        // Records that come before the first pub record are ignored.
        if (!key) continue;
        if (f[0] == "pub" || f[0] == "sub") {
            SCOPED_TRACE(f[4]);
            ASSERT_LT(sub, key->keys.size());
            const engine_subkey& k = key->keys[sub++];
            EXPECT_EQ(k.keyid, f[4]);
            EXPECT_EQ(k.revoked, revoked);
            EXPECT_EQ(k.expired, expired);
            // An empty expiry field in the listing must match an expiry of 0.
            EXPECT_EQ(std::to_string(k.expires), f[6].empty() ? "0" : f[6]);
            // The key's own capabilities are the lower-case letters.
            EXPECT_EQ(k.can_sign, f[11].find('s') != std::string::npos);
            EXPECT_EQ(k.can_certify, f[11].find('c') != std::string::npos);
            if (f[0] == "sub") {
                saw_revoked_sub |= revoked;
                // An expired subkey with no expiry of its own was expired by its primary key.
                saw_expired_by_primary |= expired && f[6].empty();
                // Looked up by the subkey, the key begins there and is still
                // what its primary key is.
                engine_key* by_sub = nullptr;
                ASSERT_EQ(key_from_keyring(ring, f[4].c_str(), &by_sub), GPGME_No_Error);
                // The whole-key flags follow the primary key, while keys[0] keeps the subkey's own
                // flags.
                EXPECT_EQ(by_sub->revoked, key_revoked);
                EXPECT_EQ(by_sub->expired, key_expired);
                ASSERT_FALSE(by_sub->keys.empty());
                EXPECT_EQ(by_sub->keys[0].keyid, f[4]);
                EXPECT_EQ(by_sub->keys[0].revoked, revoked);
                EXPECT_EQ(by_sub->keys[0].expired, expired);
                key_release(by_sub);
            }
        } else if (f[0] == "uid") {
            SCOPED_TRACE(f[9]);
            ASSERT_LT(uid, key->uids.size());
            const engine_userid& u = key->uids[uid++];
            EXPECT_EQ(u.text, f[9]);
            EXPECT_EQ(u.revoked, revoked);
            saw_revoked_uid |= revoked;
        }
    }
    key_release(key);
    iobuf_close(ring);
    // Five keys: Valid, Revoked and the three generated ones.
    EXPECT_EQ(keys_seen, 5u);
    EXPECT_TRUE(saw_revoked_uid && saw_revoked_sub && saw_expired && saw_revoked && saw_expired_by_primary);
}

TEST(KeyFromKeyring, AnExpiredVersion3KeyIsExpiredAsAWhole) {
    // For a version 3 key, the key id is the modulus's low 64 bits, so the last eight bytes here
    // make id 1122334455667788.
    const std::string modulus = std::string(127, '\xC3') + "\x11\x22\x33\x44\x55\x66\x77\x88";
    // The body is: version 3, creation 1000000000, a 10-day validity, algo 1, then the modulus and
    // the exponent as MPIs.
    const std::string body = std::string("\x03", 1) + be32(1000000000) + std::string("\x00\x0A", 2) + "\x01" + mpi(modulus) +
                             mpi("\x01\x00\x01");
    TempDir dir;
    write_file(dir.file("ring"), old_packet(6, body, 1) + old_packet(13, "Old Three <v3@example.org>", 0));
    iobuf* ring = iobuf_open_path(dir.file("ring").c_str());
    ASSERT_NE(ring, nullptr);
    engine_key* key = nullptr;
    ASSERT_EQ(key_from_keyring(ring, "1122334455667788", &key), GPGME_No_Error);
    EXPECT_TRUE(key->expired);
    EXPECT_TRUE(key->keys[0].expired);
    // The expiry is creation plus the validity period: 1000000000 + 10 × 86400 = 1000864000.
    EXPECT_EQ(key->keys[0].expires, 1000000000 + 10 * 86400);
    key_release(key);
    iobuf_close(ring);
}

TEST(KeyFromKeyring, AKeyringCutInItsLastPacketGivesTheKeysBeforeTheCutOnly) {
    const RichKeys& rich = rich_keys();
    const std::string ring = read_file(rich.home + "/pubring.gpg");
    TempDir dir;
    // Dropping the last five bytes cuts the ring inside the last key's final packet.
    write_file(dir.file("ring"), ring.substr(0, ring.size() - 5));
    iobuf* cut = iobuf_open_path(dir.file("ring").c_str());
    ASSERT_NE(cut, nullptr);
    const std::vector<std::string> fprs{rich.photo_fpr, rich.dsa_fpr, rich.gb_fpr};
    for (size_t i = 0; i < fprs.size(); ++i) {
        SCOPED_TRACE(fprs[i]);
        engine_key* key = nullptr;
        // Any output the reader prints about the cut ring is captured and discarded.
        testing::internal::CaptureStdout();
        const engine_error err = key_from_keyring(cut, fprs[i].c_str(), &key);
        testing::internal::GetCapturedStdout();
        if (i + 1 < fprs.size()) {
            ASSERT_EQ(err, GPGME_No_Error);
            EXPECT_EQ(key->keys[0].fpr, fprs[i]);
        } else {
            // The last key's block is cut: a key built from it could miss its
            // revocations or expiry, so it is not handed out at all.
            EXPECT_NE(err, GPGME_No_Error);
            EXPECT_EQ(key, nullptr);
        }
        key_release(key);
    }
    iobuf_close(cut);
}
