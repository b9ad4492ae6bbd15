// The texts that describe keys, on keys built by hand for the corner cases.
#include <gtest/gtest.h>

#include <ctime>

#include "key.h"
#include "key_texts.h"
#include "keycache.h"
#include "status_texts.h"

namespace {

// Gets a key from key_new, drops any subkeys it came with and appends one subkey per (algorithm,
// length) pair in the given order, so the first pair is the primary key. Every subkey gets the
// same fixed key id and fingerprint, which the id, fingerprint and secret-cache checks below rely
// on.
engine_key* make_key(std::initializer_list<std::pair<int, int>> algo_lengths) {
    engine_key* key = nullptr;
    EXPECT_EQ(key_new(&key), GPGME_No_Error);
    key->keys.clear();
    for (auto [algo, length] : algo_lengths) {
        engine_subkey k;
        k.algo = algo;
        k.length = length;
        k.keyid = "0123456789ABCDEF";
        k.fpr = "0123456789ABCDEF0123456789ABCDEF01234567";
        key->keys.push_back(k);
    }
    return key;
}

// Owns a key from make_key and hands it to key_release when the scope ends, including after a
// failed expectation.
struct Released {
    engine_key* key;
    ~Released() { key_release(key); }
};

// Builds a time_t for 12:00 local time on the given day, with tm_isdst -1 so mktime works out
// daylight saving itself. Noon leaves hours of slack on either side, so the date printed back is
// the day passed in. For example, (2026, 3, 7) sets tm_year 126 and tm_mon 2.
long LocalNoon(int y, int m, int d) {
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return static_cast<long>(mktime(&tm));
}

}  // namespace

TEST(KeyTexts, LengthsAndAlgorithmsOfPrimaryAndLastSubkey) {
    Released rsa{make_key({{1, 2048}, {1, 2048}})};
    Released dsa{make_key({{17, 1024}, {16, 2048}, {16, 3072}})};
    Released lone{make_key({{99, 512}})};
    const struct {
        const engine_key* key;
        int index;
        const char* length;
        const char* algorithm;
    } cases[] = {
        {rsa.key, 0, "2048/2048", "RSA/RSA"},
        {dsa.key, 0, "1024/3072", "DSA/ELG"},  // the last subkey, not the first
        {dsa.key, 2, "2048", "ELG"},
        {dsa.key, 4, "", ""},
        {lone.key, 0, "512", "???"},
        {nullptr, 0, "", ""},
    };
    // The expected length text labels each failure, so the failing row of the table can be found.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(KeyLengthText(c.key, c.index), c.length);
        EXPECT_EQ(AlgorithmText(c.key, c.index), c.algorithm);
    }
}

// ShortKeyIdText keeps "0x" and the last eight hex digits and gives "" for an empty id.
// FingerprintText splits the 40 digits into ten groups of four, each followed by a space, so the
// text ends in a space. DateText gives the same placeholder for 0 and -1, and ExpiryText treats 0
// as a key that never expires.
TEST(KeyTexts, IdsFingerprintsDatesAndTrust) {
    Released key{make_key({{1, 2048}})};
    EXPECT_EQ(ShortKeyIdText("0123456789ABCDEF"), "0x89ABCDEF");
    EXPECT_EQ(ShortKeyIdText(""), "");
    EXPECT_EQ(FingerprintText(key.key), "0123 4567 89AB CDEF 0123 4567 89AB CDEF 0123 4567 ");

    EXPECT_EQ(DateText(0), "??~~??");
    EXPECT_EQ(DateText(-1), "??~~??");
    EXPECT_EQ(DateText(LocalNoon(2026, 3, 7)), "2026-03-07");
    EXPECT_EQ(ExpiryText(0), "从不过期");
    EXPECT_EQ(ExpiryText(LocalNoon(2031, 12, 31)), "2031-12-31");

    // The short and long owner-trust texts agree only for 0 to 3 and 5. At 4 they differ, and 6
    // and 9 have no short text but still have a long one.
    const struct {
        int value;
        const char* short_text;
        const char* text;
    } trust[] = {
        {0, "未知", "未知"},        {1, "未知", "未知"},     {2, "不信任", "不信任"},
        {3, "勉强信任", "勉强信任"}, {4, "完全信任", "基本信任"}, {5, "完全信任", "完全信任"},
        {6, "", "完全信任"},        {9, "", "未知"},
    };
    // The trust value labels each failure.
    for (const auto& t : trust) {
        SCOPED_TRACE(t.value);
        EXPECT_EQ(OwnerTrustShortText(t.value), t.short_text);
        EXPECT_EQ(OwnerTrustText(t.value), t.text);
    }
}

// With the flag set, ValidityText puts a bracket of letters before the trust text of the first
// user id's validity: R when revoked, then E when expired or D when disabled, and "[]" when none
// is set. Without the flag only the trust text is given.
TEST(KeyTexts, ValidityWithFlagsAndKindOfKey) {
    Released key{make_key({{1, 2048}})};
    engine_userid uid;
    uid.validity = 4;
    key.key->uids.push_back(uid);
    EXPECT_EQ(ValidityText(key.key, 0, false), TrustText(4));
    EXPECT_EQ(ValidityText(key.key, 0, true), "[] " + TrustText(4));
    key.key->revoked = key.key->expired = true;
    EXPECT_EQ(ValidityText(key.key, 0, true), "[RE] " + TrustText(4));
    key.key->disabled = true;
    key.key->expired = false;
    EXPECT_EQ(ValidityText(key.key, 0, true), "[RD] " + TrustText(4));

    // KeyKindText counts the key as a pair when ultimate is set or when the secret cache holds a
    // key with the same id. sec is built by make_key with the same fixed id, so adding it to the
    // cache turns the plain public key into a pair.
    key_cache* secret = nullptr;
    ASSERT_EQ(key_cache_new(&secret), GPGME_No_Error);
    EXPECT_EQ(KeyKindText(key.key, secret), "公钥");
    key.key->ultimate = true;
    EXPECT_EQ(KeyKindText(key.key, secret), "密钥对");
    key.key->ultimate = false;
    Released sec{make_key({{1, 2048}})};
    sec.key->secret = true;
    ASSERT_EQ(key_cache_add(secret, sec.key), GPGME_No_Error);
    EXPECT_EQ(KeyKindText(key.key, secret), "密钥对");
    key_cache_release(secret);
}

// DecodeUserId converts the raw bytes from the named encoding to UTF-8. As the table expects, each
// byte that cannot be decoded becomes one U+FFFD and the bytes around it stay, so invalid input is
// never passed on raw. An empty input stays empty.
TEST(KeyTexts, UserIdsDecodeInEachEncoding) {
    const std::string utf8 = "张三 <zhang@example.cn>";
    const std::string gb = "\xd5\xc5\xc8\xfd <zhang@example.cn>";    // 张三 in GB18030
    const std::string big5 = "\xb1\x69\xa4\x54 <zhang@example.cn>";  // 張三 in BIG5
    const struct {
        std::string raw;
        int encoding;
        std::string shown;
    } cases[] = {
        {utf8, KEY_ENCODING_UTF8, utf8},
        {gb, KEY_ENCODING_GB, utf8},
        {big5, KEY_ENCODING_BIG5, "張三 <zhang@example.cn>"},
        // Bytes that are not UTF-8 each show as U+FFFD, the rest stays.
        {"a\xff" "b\xe5\xbc", KEY_ENCODING_UTF8, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xc0\xaf", KEY_ENCODING_UTF8, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong '/'
        {"ok\xff" "x", KEY_ENCODING_GB, "ok\xEF\xBF\xBD" "x"},
        // A GB user id read as UTF-8 is replaced, not passed on raw.
        {gb.substr(0, 4), KEY_ENCODING_UTF8, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"", KEY_ENCODING_BIG5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        EXPECT_EQ(DecodeUserId(c.raw, c.encoding), c.shown);
    }
}
