/*
 * Tests key listing through an engine context. keylist_start and keylist_next run against the real
 * engine in a prepared app folder, and against a fake engine that plays scripted colon records.
 * Other tests cover the helpers that split user ids, unescape colon text, read keys from colon
 * text in a data object, and name algorithms, trust values and ciphers. Listing collects keys
 * until keylist_next returns anything but No_Error, and owns them. The fixture's TearDown restores
 * the select timeout and the wait clock, because some tests change these globals.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_paths.h"
#include "context.h"
#include "engine_run.h"
#include "io.h"
#include "keylist.h"
#include "test_support.h"
#include "wait.h"

using testsupport::Engine;
using testsupport::FakeEngine;
using testsupport::TestAppDir;

namespace {

// Lists every key of a run; the error that ended the listing is kept.
struct Listing {
    // The listed keys are owned here and released when the Listing is destroyed.
    std::vector<engine_key*> keys;
    // The code that stopped the loop; a listing that ends normally leaves GPGME_EOF.
    engine_error end = GPGME_No_Error;
    ~Listing() {
        for (engine_key* k : keys) key_release(k);
    }
};

// Because ASSERT_EQ returns from this void function, a failed start leaves out empty.
void list(engine_ctx* ctx, const char* pattern, int secret, Listing& out) {
    ASSERT_EQ(keylist_start(ctx, pattern, secret), GPGME_No_Error);
    engine_key* key = nullptr;
    while ((out.end = keylist_next(ctx, &key)) == GPGME_No_Error) out.keys.push_back(key);
}

class KeyListing : public ::testing::Test {
protected:
    void SetUp() override { ctx_new(&ctx); }
    void TearDown() override {
        ctx_release(ctx);
        io_set_select_timeout(1000);
        wait_set_clock(nullptr);
    }
    engine_ctx* ctx = nullptr;
};

}  // namespace

// Runs the real engine on the default app folder, whose keys include Alice and Bob.
class RealKeyListing : public KeyListing {
protected:
    TestAppDir app;
};

TEST_F(RealKeyListing, PublicKeysCarryTheirAttributes) {
    Listing l;
    list(ctx, "", 0, l);
    EXPECT_EQ(l.end, GPGME_EOF);
    ASSERT_EQ(l.keys.size(), 2u);
    const engine_key* alice = l.keys[0];
    EXPECT_STREQ(key_text_attr(alice, KEY_ATTR_NAME, nullptr, 0), "Alice Test");
    EXPECT_STREQ(key_text_attr(alice, KEY_ATTR_EMAIL, nullptr, 0), "alice@example.org");
    EXPECT_STREQ(key_text_attr(alice, KEY_ATTR_USERID, nullptr, 0), "Alice Test <alice@example.org>");
    EXPECT_EQ(key_count(alice, 1), 2);
    EXPECT_EQ(key_count(alice, 10), 1);
    // The attribute index i selects the subkey: 0 is the primary key and 1 the subkey.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(std::string(key_text_attr(alice, KEY_ATTR_KEYID, nullptr, i)).size(), 16u);
        EXPECT_EQ(std::string(key_text_attr(alice, KEY_ATTR_FPR, nullptr, i)).size(), 40u);
        EXPECT_STREQ(key_text_attr(alice, KEY_ATTR_ALGO, nullptr, i), "RSA");
        EXPECT_EQ(key_number_attr(alice, KEY_ATTR_LEN, nullptr, i), 1024u);
        EXPECT_GT(key_number_attr(alice, KEY_ATTR_CREATED, nullptr, i), 1000000000u);
        EXPECT_EQ(key_number_attr(alice, KEY_ATTR_KEY_USABLE, nullptr, i), 1u);
    }
    // The primary key id ends the fingerprint.
    const std::string fpr = key_text_attr(alice, KEY_ATTR_FPR, nullptr, 0);
    EXPECT_EQ(fpr.substr(24), key_text_attr(alice, KEY_ATTR_KEYID, nullptr, 0));
    EXPECT_NE(key_text_attr(alice, KEY_ATTR_FPR, nullptr, 0), std::string(key_text_attr(alice, KEY_ATTR_FPR, nullptr, 1)));
    // The primary key can also certify; the subkey only encrypts and signs.
    EXPECT_STREQ(key_text_attr(alice, KEY_ATTR_KEY_CAPS, nullptr, 0), "esc");
    EXPECT_STREQ(key_text_attr(alice, KEY_ATTR_KEY_CAPS, nullptr, 1), "es");
    EXPECT_EQ(key_number_attr(alice, KEY_ATTR_CAN_ENCRYPT, nullptr, 0), 1u);
    EXPECT_EQ(key_number_attr(alice, KEY_ATTR_CAN_SIGN, nullptr, 0), 1u);
    EXPECT_EQ(key_number_attr(alice, KEY_ATTR_OTRUST, nullptr, 0), 5u);  // made here: ultimate
    EXPECT_EQ(key_number_attr(alice, KEY_ATTR_KEY_VALIDITY, nullptr, 0), 5u);
    EXPECT_EQ(key_number_attr(alice, KEY_ATTR_IS_SECRET, nullptr, 0), 0u);
    // An index past the last subkey gives null.
    EXPECT_EQ(key_text_attr(alice, KEY_ATTR_KEYID, nullptr, 2), nullptr);
    EXPECT_STREQ(key_text_attr(l.keys[1], KEY_ATTR_EMAIL, nullptr, 0), "bob@example.org");
}

TEST_F(RealKeyListing, SecretKeysAndPatterns) {
    Listing secret;
    list(ctx, "bob@example.org", 1, secret);
    ASSERT_EQ(secret.keys.size(), 1u);
    // The secret flag read as text comes back as "1".
    EXPECT_STREQ(key_text_attr(secret.keys[0], KEY_ATTR_IS_SECRET, nullptr, 0), "1");
    EXPECT_EQ(key_count(secret.keys[0], 1), 2);
    EXPECT_TRUE(secret.keys[0]->keys[1].secret);

    Listing none;  // a pattern that matches nothing ends the listing, no hang
    list(ctx, "nobody@example.org", 0, none);
    EXPECT_TRUE(none.keys.empty());
    EXPECT_EQ(none.end, GPGME_EOF);

    engine_key* key = nullptr;
    // With no listing running, a further next call reports No_Request, not EOF.
    EXPECT_EQ(keylist_next(ctx, &key), GPGME_No_Request);
}

TEST_F(RealKeyListing, SignaturesOnlyWhenAskedFor) {
    Listing plain;
    list(ctx, "bob@example.org", 0, plain);
    ASSERT_EQ(plain.keys.size(), 1u);
    EXPECT_EQ(key_count(plain.keys[0], 201), 0);

    // Signatures are listed only once KEYLIST_SIGNATURES is set; the plain listing above has none.
    ctx_set_option(ctx, CTX_OPT_KEYLIST_MODE, KEYLIST_SIGNATURES);
    Listing with_sigs;
    list(ctx, "bob@example.org", 0, with_sigs);
    ASSERT_EQ(with_sigs.keys.size(), 1u);
    const engine_key* bob = with_sigs.keys[0];
    ASSERT_GE(key_count(bob, 201), 2);  // the self-signatures of the user id and the subkey
    for (int i = 0; i < key_count(bob, 201); ++i) {
        EXPECT_EQ(key_number_attr(bob, KEY_ATTR_SIG_STATUS, nullptr, i), 1u);
        // These are self-signatures, so each signer key id is Bob's primary key id.
        EXPECT_STREQ(key_text_attr(bob, KEY_ATTR_SIG_KEYID, nullptr, i), bob->keys[0].keyid.c_str());
    }
}

class FakeKeyListing : public KeyListing {
protected:
    TestAppDir app{Engine::Fake};
};

// The script mixes good and awkward records. It has a uid before any pub, a tru record, a pub with
// extra trailing fields, an escaped uid, two sigs, an expired sub and a pkd record. It also has a
// pub and a sec with algo 22, and a pub with empty fields. Four keys result: the uid before any
// pub makes none, and the tru record feeds the first key's trust.
TEST_F(FakeKeyListing, RecordsBecomeKeys) {
    FakeEngine fake(
        "stdout uid:u::::1::AAAA::Before Any Key:\n"
        "stdout tru::1:1797120312:1860192268:3:1:5\n"
        "stdout pub:f:2048:17:5A51A99ABA52BA86:1797120262:1860000000::m:::scaESCA::::extra:fields:\n"
        "stdout fpr:::::::::37C6C6D53B4E47056CFC7F925A51A99ABA52BA86:\n"
        "stdout uid:r::::1797120262::HASH::Ann \\x3a O'Neil (work \\x28old\\x29) <ann@x.org>:\n"
        "stdout sig:!::17:5A51A99ABA52BA86:1797120262:::::13x:\n"
        "stdout sig:?::1:0123456789ABCDEF:1797120263:::::10l:\n"
        "stdout sub:e:2048:16:14192BE711A3E6EA:1797120262:1797120999:::::e:\n"
        "stdout fpr:::::::::ABCDABCDABCDABCDABCDABCD14192BE711A3E6EA:\n"
        "stdout pkd:0:1024:C0FFEE:\n"
        "stdout pub:-:256:22:1111222233334444:1797120262:::-:::scESC:\n"
        "stdout sec::0:22:FFFFFFFFFFFFFFFF:0::::::::::\n"
        "stdout fpr:::::::::0000000000000000000000000000000000000000:\n"
        "stdout pub::::::\n"
        "exit 0\n");
    Listing l;
    list(ctx, "", 0, l);
    EXPECT_EQ(l.end, GPGME_EOF);
    ASSERT_EQ(l.keys.size(), 4u);
    const engine_key* k = l.keys[0];
    // The pub record's validity letter f gives 4, and the ownertrust letter m gives 3.
    EXPECT_EQ(k->validity, 4);
    EXPECT_EQ(k->ownertrust, 3);
    EXPECT_EQ(k->keys[0].algo, 17);
    EXPECT_EQ(k->keys[0].length, 2048);
    EXPECT_TRUE(k->keys[0].can_certify && k->keys[0].can_authenticate);
    EXPECT_TRUE(k->can_encrypt && k->can_sign && k->can_certify);
    EXPECT_EQ(k->keys[0].fpr, "37C6C6D53B4E47056CFC7F925A51A99ABA52BA86");
    EXPECT_EQ(k->keys[1].fpr, "ABCDABCDABCDABCDABCDABCD14192BE711A3E6EA");
    EXPECT_TRUE(k->keys[1].expired);
    EXPECT_EQ(k->keys[1].expires, 1797120999);
    ASSERT_EQ(k->uids.size(), 1u);
    // \x3a becomes ':' and \x28 \x29 become parentheses before splitting, so the name keeps the
    // colon and the comment keeps its inner parentheses.
    EXPECT_EQ(k->uids[0].text, "Ann : O'Neil (work (old)) <ann@x.org>");
    EXPECT_EQ(k->uids[0].name, "Ann : O'Neil");
    EXPECT_EQ(k->uids[0].comment, "work (old)");
    EXPECT_EQ(k->uids[0].email, "ann@x.org");
    EXPECT_TRUE(k->uids[0].revoked);
    EXPECT_EQ(k->uids[0].validity, 6);
    // The second sig record, created one second later, becomes sigs[0]; its class field 10l yields
    // sig_class 0x10.
    ASSERT_EQ(k->sigs.size(), 2u);  // newest first
    EXPECT_EQ(k->sigs[0].status, 3);
    EXPECT_EQ(k->sigs[0].sig_class, 0x10);
    EXPECT_EQ(key_number_attr(k, KEY_ATTR_SIG_FLAGS, nullptr, 0), 1u);
    EXPECT_EQ(key_number_attr(k, KEY_ATTR_SIG_FLAGS, nullptr, 1), 2u);
    EXPECT_STREQ(key_text_attr(k, KEY_ATTR_SIG_CLASS, nullptr, 1), "Ann : O'Neil (work (old)) <ann@x.org>");
    ASSERT_EQ(k->pkd.size(), 1u);
    EXPECT_STREQ(key_text_attr(k, KEY_ATTR_PKD_DATA, nullptr, 0), "1024");
    // Keys this engine cannot use are listed, marked unusable.
    EXPECT_TRUE(l.keys[1]->invalid);
    EXPECT_EQ(key_number_attr(l.keys[1], KEY_ATTR_KEY_USABLE, nullptr, 0), 0u);
    EXPECT_TRUE(l.keys[2]->secret && l.keys[2]->invalid);
    EXPECT_EQ(l.keys[3]->keys[0].keyid, "");  // empty fields parse
}

// The status stream closes between the first record and the rest. The later records still join the
// first key. The fpr record follows the sub record, yet it lands on the primary key, whose key id
// ends it.
TEST_F(FakeKeyListing, ColonLinesAfterTheStatusStreamEndedStillCount) {
    FakeEngine fake(
        "stdout pub:u:1024:1:AAAAAAAAAAAAAAAA:1:::u:::sc:\n"
        "sleep 50\nclose-status\nsleep 50\n"
        "stdout sub:u:1024:1:BBBBBBBBBBBBBBBB:1::::::e:\n"
        "stdout fpr:::::::::CCCCCCCCCCCCCCCCCCCCCCCCAAAAAAAAAAAAAAAA:\n"
        "exit 0\n");
    Listing l;
    list(ctx, "", 0, l);
    ASSERT_EQ(l.keys.size(), 1u);
    EXPECT_EQ(l.keys[0]->keys.size(), 2u);
    EXPECT_EQ(l.keys[0]->keys[0].fpr, "CCCCCCCCCCCCCCCCCCCCCCCCAAAAAAAAAAAAAAAA");
}

TEST_F(FakeKeyListing, ProgressIsCalledPerPublicKey) {
    FakeEngine fake("stdout pub:u:1024:1:AAAAAAAAAAAAAAAA:1:::u:::sc:\nstdout pub:u:1024:1:BBBBBBBBBBBBBBBB:1:::u:::sc:\nexit 0\n");
    struct P {
        std::vector<int> current;
        int total = 0;
    } p;
    ctx_set_progress_handler(ctx, [](void* v, const char* what, int, long long cur, long long total) {
        EXPECT_STREQ(what, "keylist");
        static_cast<P*>(v)->current.push_back(static_cast<int>(cur));
        static_cast<P*>(v)->total = static_cast<int>(total);
    }, &p);
    ctx_set_option(ctx, CTX_OPT_KEYLIST_PROGRESS, 77);
    Listing l;
    list(ctx, "", 0, l);
    // Each pub record triggers one call, numbered from 0; the total is the value given with
    // CTX_OPT_KEYLIST_PROGRESS.
    EXPECT_EQ(p.current, (std::vector<int>{0, 1}));
    EXPECT_EQ(p.total, 77);
}

TEST_F(FakeKeyListing, ListingEndedByItsTimeOutIsAnError) {
    // A short select timeout and a fast clock let the context timeout expire quickly while the
    // fake engine hangs.
    io_set_select_timeout(20);
    wait_set_clock(testsupport::fast_clock);
    FakeEngine fake("stdout pub:u:1024:1:AAAAAAAAAAAAAAAA:1:::u:::sc:\nhang\n");
    ctx_set_timeout(ctx, true, 30);
    Listing l;
    list(ctx, "", 0, l);
    EXPECT_EQ(l.keys.size(), 1u);
    // The key read before the hang is kept, but the listing ends with an error instead of EOF.
    EXPECT_EQ(l.end, GPGME_Internal_GPG_Problem);
}

// Cases cover several rules. Whitespace around the name is trimmed. A comment may nest
// parentheses, and an email may contain angle brackets. A parenthesis after the email is ignored.
// An unclosed comment runs to the end of the text.
TEST(ColonText, UserIdSplitting) {
    struct Case {
        const char* text;
        const char* name;
        const char* email;
        const char* comment;
    } cases[] = {
        {"Alice Test (test key) <alice@example.org>", "Alice Test", "alice@example.org", "test key"},
        {"  Bob\t <bob@x>", "Bob", "bob@x", ""},
        {"Only Name", "Only Name", "", ""},
        {"<just@mail>", "", "just@mail", ""},
        {"A (x (y) z) <a<b>c> (second)", "A", "a<b>c", "x (y) z"},
        {"张三 (同事) <zhang@example.cn>", "张三", "zhang@example.cn", "同事"},
        {"Broken (never closed", "Broken", "", "never closed"},
    };
    for (const auto& c : cases) {
        std::string name, email, comment;
        split_userid(c.text, &name, &email, &comment);
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_EQ(email, c.email) << c.text;
        EXPECT_EQ(comment, c.comment) << c.text;
    }
}

// \x00 becomes backslash-zero instead of a NUL byte. Unknown escapes, a trailing backslash and bad
// hex stay verbatim. Three \x escapes together form one UTF-8 character.
TEST(ColonText, EscapesAreResolved) {
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"a\\x3ab", "a:b"},  {"tab\\there", "tab\there"}, {"q\\\"q", "q\"q"},
        {"nul\\x00", "nul\\0"}, {"odd\\q", "odd\\q"},     {"end\\", "end\\"},
        {"\\xzz", "\\xzz"},    {"\\xe4\\xb8\\xad", "中"},
    };
    for (const auto& c : cases) EXPECT_EQ(unescape_colon_text(c.in), c.out) << c.in;
}

// The return value is 0 while more keys follow and -1 with the last key. On the first key, the
// user id comes from the pub record's field 9, and later uid records are ignored. On the sec key,
// the "[image of size 10]" field is replaced by the first uid record.
TEST(ColonText, KeysFromLinesInADataObject) {
    const std::string text =
        "pub:r:1024:17:1111111111111111:100:::-:First User <f@x>:\n"
        "uid:::::::::Ignored Second:\n"
        "sub::1024:16:2222222222222222:101::::\n"
        "sec::2048:1:3333333333333333:102:::-:[image of size 10]:\n"
        "uid:::::::::Taken From Uid:\n"
        "uid:::::::::Not Taken:\n";
    engine_data* d = nullptr;
    data_new_from_mem(&d, text.data(), text.size(), true);
    std::string pending;
    engine_key* key = nullptr;
    EXPECT_EQ(colon_text_next_key(d, &pending, &key), 0);
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->revoked);
    EXPECT_EQ(key->keys.size(), 2u);
    EXPECT_EQ(key->keys[1].keyid, "2222222222222222");
    ASSERT_EQ(key->uids.size(), 1u);
    EXPECT_EQ(key->uids[0].email, "f@x");
    key_release(key);
    EXPECT_EQ(colon_text_next_key(d, &pending, &key), -1);
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->secret);
    ASSERT_EQ(key->uids.size(), 1u);
    EXPECT_EQ(key->uids[0].text, "Taken From Uid");
    key_release(key);
    data_release(d);
}

TEST(ColonText, ALongLineForgesNoRecord) {
    // Trailing fields carry a key record at the byte where a reader that
    // takes lines in pieces of 383 bytes would start a new one.
    for (const size_t at : {383u, 766u, 4000u}) {
        std::string line = "pub::1024:17:1111111111111111:100:::-:" + std::string(200, 'A') + ":";
        line += std::string(at - line.size(), 'B');
        line += "pub::1024:1:6666666666666666:1:::-:Forged <f@x>:\n";
        const std::string text = line + "sub::1024:16:2222222222222222:101::::\n";
        engine_data* d = nullptr;
        data_new_from_mem(&d, text.data(), text.size(), true);
        std::string pending;
        engine_key* key = nullptr;
        // The forged text stays inside the first record's last field, so one key results, holding
        // the real subkey from the next line.
        EXPECT_EQ(colon_text_next_key(d, &pending, &key), -1) << at;
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->keys[0].keyid, "1111111111111111");
        ASSERT_EQ(key->uids.size(), 1u);
        EXPECT_EQ(key->uids[0].text, std::string(200, 'A'));
        ASSERT_EQ(key->keys.size(), 2u);
        EXPECT_EQ(key->keys[1].keyid, "2222222222222222");
        key_release(key);
        data_release(d);
    }
}

TEST(EngineNames, Tables) {
    struct Case {
        int what;
        long value;
        const char* name;
    } cases[] = {
        {3, 1, "RSA"},   {3, 16, "ELG"},  {3, 17, "DSA"},        {3, 22, "???"},       {4, 17, "D"},
        {4, 20, "G"},    {4, 9, "?"},     {5, 2048, "2048"},     {14, 'q', "Undefined"}, {14, 5, "Ultimate"},
        {14, 'r', "Revoked"}, {14, 9, "???"}, {105, 3, "CAST5"}, {105, 9, "AES-256"}, {105, 10, "?"},
        {99, 1, "?"},
    };
    for (const auto& c : cases) EXPECT_STREQ(engine_name(c.what, c.value), c.name) << c.what << " " << c.value;
    // Table 6 turns a timestamp into a 10-character text.
    EXPECT_EQ(std::string(engine_name(6, 1797120262)).size(), 10u);
}
