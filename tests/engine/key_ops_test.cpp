// Export, deletion and key generation against the real engine, and the
// text rules around them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "context.h"
#include "delete.h"
#include "engine_run.h"
#include "export.h"
#include "genkey.h"
#include "io.h"
#include "keylist.h"
#include "test_support.h"
#include "util.h"
#include "wait.h"

using testsupport::Engine;
using testsupport::FakeEngine;
using testsupport::TestAppDir;
using testsupport::text_of;

namespace {

// Lists every key (empty pattern), public or, when secret is set, secret. It gives the first user
// id's email per key, or "" for a key with none. The expected vectors in the tests below rely on
// the listing returning alice before bob.
std::vector<std::string> listed_emails(int secret) {
    std::vector<std::string> out;
    engine_ctx* ctx = nullptr;
    ctx_new(&ctx);
    EXPECT_EQ(keylist_start(ctx, "", secret), GPGME_No_Error);
    engine_key* key = nullptr;
    while (keylist_next(ctx, &key) == GPGME_No_Error) {
        out.push_back(key->uids.empty() ? "" : key->uids[0].email);
        key_release(key);
    }
    ctx_release(ctx);
    return out;
}

// Adds each name in turn; the caller must release the returned list.
recipient_list* names_of(std::initializer_list<const char*> names) {
    recipient_list* list = nullptr;
    recipients_new(&list);
    for (const char* n : names) recipients_add(list, n);
    return list;
}

// Returns the fingerprint of keys[0], the primary key of the first match, or "" when no key
// matches.
std::string fpr_of(const char* email) {
    engine_key* key = testsupport::listed_key(email);
    const std::string fpr = key ? key->keys[0].fpr : "";
    key_release(key);
    return fpr;
}

// Each test gets a fresh context and a TestAppDir. The tests expect alice and bob to be listed at
// the start, so each deletion test counts from those two.
class KeyOps : public ::testing::Test {
protected:
    void SetUp() override { ctx_new(&ctx); }
    void TearDown() override { ctx_release(ctx); }
    engine_ctx* ctx = nullptr;
    TestAppDir app;
};

}  // namespace

// rewrite_version_line takes the handle by address and may replace it, so the text is read from
// out only after that call.
TEST_F(KeyOps, ExportArmoredCarriesTheTaggedVersionLine) {
    recipient_list* names = names_of({"alice@example.org"});
    engine_data* out = nullptr;
    data_new(&out);
    ctx_set_option(ctx, CTX_OPT_ARMOR, 1);
    ASSERT_EQ(op_export(ctx, names, out), GPGME_No_Error);
    ASSERT_EQ(rewrite_version_line(&out), GPGME_No_Error);
    const std::string text = text_of(out);
    EXPECT_EQ(text.rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----\n", 0), 0u);
    EXPECT_NE(text.find("\nVersion: GnuPG v1 - Hushmere\n"), std::string::npos);
    data_release(out);
    recipients_release(names);
}

TEST_F(KeyOps, ExportBinaryPublicAndSecret) {
    recipient_list* names = names_of({"bob@example.org"});
    engine_data* out = nullptr;
    data_new(&out);
    ASSERT_EQ(op_export(ctx, names, out), GPGME_No_Error);
    ASSERT_GT(out->len, 100u);
    // Masking with 0xfc clears the two low bits, which in an old-format packet header give the
    // length type. The check therefore holds whatever length encoding the engine chose.
    EXPECT_EQ(static_cast<unsigned char>(out->data[0]) & 0xfc, 0x98u);  // public key packet
    data_release(out);

    data_new(&out);
    // The same single name, bob, is now exported with its secret part.
    ctx_set_option(ctx, CTX_OPT_EXPORT_SECRET, 1);
    ASSERT_EQ(op_export(ctx, names, out), GPGME_No_Error);
    EXPECT_EQ(static_cast<unsigned char>(out->data[0]) & 0xfc, 0x94u);  // secret key packet
    data_release(out);
    recipients_release(names);
}

TEST_F(KeyOps, ExportRefusals) {
    engine_data* out = nullptr;
    data_new(&out);
    recipient_list* two = names_of({"alice@example.org", "bob@example.org"});
    ctx_set_option(ctx, CTX_OPT_EXPORT_SECRET, 1);
    // A secret export of two names fails with GPGME_Invalid_Mode and leaves no operation pending
    // on the context.
    EXPECT_EQ(op_export(ctx, two, out), GPGME_Invalid_Mode);
    EXPECT_FALSE(ctx->pending);
    ctx_set_option(ctx, CTX_OPT_EXPORT_SECRET, 0);
    recipient_list* nobody = names_of({"nobody@example.org"});
    // A name with no key gives a general error, not an invalid value.
    EXPECT_EQ(op_export(ctx, nobody, out), GPGME_General_Error);
    // out now holds a byte. The same two names, this time for a public export, are refused with
    // GPGME_Invalid_Value because the output is no longer empty.
    data_append_string(out, "x");
    EXPECT_EQ(op_export(ctx, two, out), GPGME_Invalid_Value);
    data_release(out);
    recipients_release(two);
    recipients_release(nobody);
}

// A secret export must resolve to exactly one key. An absent list, an empty list, an empty name, a
// name of blanks, and a partial name matching two user ids all give GPGME_Invalid_Value. Two
// separate names gave GPGME_Invalid_Mode above. Each refusal leaves out empty and nothing pending.
TEST_F(KeyOps, SecretExportNamesExactlyOneKey) {
    ctx_set_option(ctx, CTX_OPT_EXPORT_SECRET, 1);
    recipient_list* empty = names_of({});
    recipient_list* empty_name = names_of({""});
    recipient_list* blank_name = names_of({"  "});
    recipient_list* both = names_of({"example.org"});  // alice's and bob's user ids
    const recipient_list* refused[] = {nullptr, empty, empty_name, blank_name, both};
    for (const recipient_list* names : refused) {
        engine_data* out = nullptr;
        data_new(&out);
        EXPECT_EQ(op_export(ctx, names, out), GPGME_Invalid_Value);
        EXPECT_EQ(out->len, 0u);
        EXPECT_FALSE(ctx->pending);
        data_release(out);
    }
    recipient_list* nobody = names_of({"nobody@example.org"});
    engine_data* out = nullptr;
    data_new(&out);
    // A single unknown name passes the count check and then fails as a general error, still with
    // nothing written.
    EXPECT_EQ(op_export(ctx, nobody, out), GPGME_General_Error);
    EXPECT_EQ(out->len, 0u);
    data_release(out);
    for (recipient_list* l : {empty, empty_name, blank_name, both, nobody}) recipients_release(l);
}

TEST_F(KeyOps, ArmoredTextExportIsTaggedWithoutAComment) {
    recipient_list* names = names_of({"bob@example.org"});
    engine_data* out = nullptr;
    // export_armored_text creates the output handle itself, so out starts null and is released
    // here afterwards.
    ASSERT_EQ(export_armored_text(names, &out), GPGME_No_Error);
    const std::string text(out->data, out->len);
    EXPECT_EQ(text.rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u);
    EXPECT_NE(text.find("Version: GnuPG v1 - Hushmere\n"), std::string::npos);
    EXPECT_EQ(text.find("Comment:"), std::string::npos);
    data_release(out);
    recipients_release(names);
}

// Only a "Version: GnuPG v1" line inside an armor header gets the suffix. The line ending, LF or
// CRLF, is kept. A line that already has the suffix is left alone, so a second pass changes
// nothing. A bare "Version: GnuPG" stays as it is, and text outside any armor is untouched.
TEST(VersionLine, OnlyArmorHeaderLinesAreTagged) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"-----BEGIN PGP MESSAGE-----\nVersion: GnuPG v1\n\nbody\n",
         "-----BEGIN PGP MESSAGE-----\nVersion: GnuPG v1 - Hushmere\n\nbody\n"},
        {"-----BEGIN PGP MESSAGE-----\r\nVersion: GnuPG v1\r\n\r\n",
         "-----BEGIN PGP MESSAGE-----\r\nVersion: GnuPG v1 - Hushmere\r\n\r\n"},
        {"-----BEGIN PGP MESSAGE-----\nVersion: GnuPG v1 - Hushmere\n\n",
         "-----BEGIN PGP MESSAGE-----\nVersion: GnuPG v1 - Hushmere\n\n"},
        {"-----BEGIN PGP MESSAGE-----\nVersion: GnuPG\n\n", "-----BEGIN PGP MESSAGE-----\nVersion: GnuPG\n\n"},
        // The body of a clear-signed text is the user's, even when it looks
        // like a header.
        {"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA1\n\nVersion: GnuPG v1\n-----BEGIN PGP SIGNATURE-----\n"
         "Version: GnuPG v1\n\nsig\n",
         "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA1\n\nVersion: GnuPG v1\n-----BEGIN PGP SIGNATURE-----\n"
         "Version: GnuPG v1 - Hushmere\n\nsig\n"},
        {"Version: GnuPG v1 outside any armor\n", "Version: GnuPG v1 outside any armor\n"},
    };
    for (const auto& c : cases) {
        engine_data* d = nullptr;
        data_new_from_mem(&d, c.in.data(), c.in.size(), true);
        // Each input is copied into a fresh handle, which the call may replace before it is read
        // back.
        ASSERT_EQ(rewrite_version_line(&d), GPGME_No_Error);
        EXPECT_EQ(text_of(d), c.out);
        data_release(d);
    }
}

// alice has a secret part, so deleting only her public key is a conflict and changes nothing. With
// the secret flag both parts go, leaving bob alone in both listings. An unknown 16-digit id and an
// empty name are invalid keys.
TEST_F(KeyOps, DeletePublicKeyWithASecretPartNeedsTheSecretToo) {
    const std::string alice = fpr_of("alice@example.org");
    EXPECT_EQ(delete_by_keyid(alice.c_str(), 0), GPGME_Conflict);
    EXPECT_EQ(listed_emails(0), (std::vector<std::string>{"alice@example.org", "bob@example.org"}));
    EXPECT_EQ(delete_by_keyid(alice.c_str(), 1), GPGME_No_Error);
    EXPECT_EQ(listed_emails(0), std::vector<std::string>{"bob@example.org"});
    EXPECT_EQ(listed_emails(1), std::vector<std::string>{"bob@example.org"});
    EXPECT_EQ(delete_by_keyid("0123456789ABCDEF", 1), GPGME_Invalid_Key);
    EXPECT_EQ(delete_by_keyid("", 1), GPGME_Invalid_Key);
}

TEST_F(KeyOps, DeleteByKeyidMatchesFingerprintsAndLongIdsExactly) {
    const std::string bob = fpr_of("bob@example.org");
    std::string other = bob;
    // Flipping the last digit between '0' and '1' gives a 40-digit value that differs from bob's
    // fingerprint only at its end.
    other[39] = other[39] == '0' ? '1' : '0';
    // Each names bob's key at most in part, or not at all: nothing is deleted.
    const std::string refused[] = {"bob@example.org", bob + "0", bob.substr(0, 20), bob.substr(32),
                                   "0x" + bob.substr(24), bob.substr(0, 16), other};
    // With a 40-digit fingerprint, substr(32) is the last 8 digits and substr(24) the last 16,
    // tried here behind "0x". substr(0, 16) is the first 16, and bob + "0" has 41 digits. None of
    // them deletes anything.
    for (const std::string& name : refused) {
        EXPECT_EQ(delete_by_keyid(name.c_str(), 1), GPGME_Invalid_Key) << name;
        EXPECT_EQ(listed_emails(0), (std::vector<std::string>{"alice@example.org", "bob@example.org"})) << name;
    }
    // Only the exact fingerprint or the plain last 16 digits delete. bob goes by fingerprint, and
    // alice by digits 24 to 39 of hers.
    EXPECT_EQ(delete_by_keyid(bob.c_str(), 1), GPGME_No_Error);
    EXPECT_EQ(listed_emails(1), std::vector<std::string>{"alice@example.org"});
    const std::string alice_id = fpr_of("alice@example.org").substr(24);
    EXPECT_EQ(delete_by_keyid(alice_id.c_str(), 1), GPGME_No_Error);
    EXPECT_TRUE(listed_emails(0).empty());
}

// alice's second key entry is a subkey. Both its fingerprint and its id are refused, and alice
// stays in both the public and the secret listings.
TEST_F(KeyOps, DeleteRefusesTheIdsAndFingerprintsOfSubkeys) {
    engine_key* alice = testsupport::listed_key("alice@example.org");
    ASSERT_NE(alice, nullptr);
    ASSERT_GE(alice->keys.size(), 2u);
    const std::string subkey_fpr = alice->keys[1].fpr, subkey_id = alice->keys[1].keyid;
    const std::string fpr = alice->keys[0].fpr;
    key_release(alice);
    // A lower-case copy of the primary fingerprint is then accepted as a match.
    std::string lower = fpr;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The engine would delete all of alice's key, secret part included.
    for (const std::string& name : {subkey_fpr, subkey_id}) {
        EXPECT_EQ(delete_by_keyid(name.c_str(), 1), GPGME_Invalid_Key) << name;
        EXPECT_EQ(listed_emails(0), (std::vector<std::string>{"alice@example.org", "bob@example.org"})) << name;
        EXPECT_EQ(listed_emails(1), (std::vector<std::string>{"alice@example.org", "bob@example.org"})) << name;
    }
    EXPECT_EQ(delete_by_keyid(lower.c_str(), 1), GPGME_No_Error);
    EXPECT_EQ(listed_emails(1), std::vector<std::string>{"bob@example.org"});
}

// The fake engine's listing holds a primary with a subkey, plus a second key with a 32-digit
// fingerprint. The deletion run receives the fingerprint as listed, not the name as typed: a
// lower-case fingerprint or a 16-digit id resolves to the upper-case primary.
TEST(DeleteWords, TheEngineIsGivenThePrimaryFingerprintTheListingShows) {
    TestAppDir app{Engine::Fake};
    const std::string primary = "0123456789ABCDEF0123456789ABCDEF01234567";
    const std::string subkey = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";
    const std::string v3 = "00112233445566778899AABBCCDDEEFF";
    const std::string script = "when-arg --with-colons\n"
                               "stdout pub:u:1024:1:" + primary.substr(24) + ":1:::u:::scESC:\n"
                               "stdout fpr:::::::::" + primary + ":\n"
                               "stdout sub:u:1024:1:" + subkey.substr(24) + ":1::::::e:\n"
                               "stdout fpr:::::::::" + subkey + ":\n"
                               "stdout pub:u:1024:1:8899AABBCCDDEEFF:1:::u:::scESC:\n"
                               "stdout fpr:::::::::" + v3 + ":\n"
                               "when-arg --delete-key\nexit 0\n";
    // primary.substr(0, 32) has the length of the second key's fingerprint, and v3 plus eight
    // digits has the 40-digit length of the first. Neither matches any listed fingerprint whole,
    // so both are refused after the listing alone.
    const struct {
        std::string name;
        engine_error want;
        std::string deleted;  // the last word of the deletion; "" when none ran
    } cases[] = {
        {primary, GPGME_No_Error, primary},
        {"0123456789abcdef0123456789abcdef01234567", GPGME_No_Error, primary},
        {primary.substr(24), GPGME_No_Error, primary},
        {v3, GPGME_No_Error, v3},
        {"00112233445566778899aabbccddeeff", GPGME_No_Error, v3},
        {subkey, GPGME_Invalid_Key, ""},
        {subkey.substr(24), GPGME_Invalid_Key, ""},
        {primary.substr(0, 32), GPGME_Invalid_Key, ""},
        {v3 + "00112233", GPGME_Invalid_Key, ""},
    };
    // Each case gets a new fake engine, so runs() counts only this case: one run for the listing
    // alone, two when a deletion followed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine fake(script);
        EXPECT_EQ(delete_by_keyid(c.name.c_str(), 0), c.want);
        const auto runs = fake.runs();
        ASSERT_EQ(runs.size(), c.deleted.empty() ? 1u : 2u);
        if (!c.deleted.empty()) {
            // The fingerprint comes after "--", so the engine cannot read it as an option.
            EXPECT_EQ(runs[1][runs[1].size() - 2], "--");
            EXPECT_EQ(runs[1].back(), c.deleted);
        }
    }
}

TEST_F(KeyOps, DeleteListStopsAtTheFirstFailure) {
    const std::string alice = fpr_of("alice@example.org"), bob = fpr_of("bob@example.org");
    recipient_list* names = names_of({bob.c_str(), "0123456789ABCDEF0123456789ABCDEF01234567", alice.c_str()});
    // The list reads alice, the unknown key, bob: alice goes, the unknown
    // key stops the rest.
    EXPECT_EQ(delete_list(names, 1), GPGME_Invalid_Key);
    // Only bob remains: the failure stopped the list instead of being skipped.
    EXPECT_EQ(listed_emails(0), std::vector<std::string>{"bob@example.org"});
    recipients_release(names);
}

// The select time-out and the clock are shortened so the hanging scripts below end quickly. Both
// settings are process-wide and are put back at the end of the test.
TEST(KeyOpsFailing, DeleteAndSecretExportFailWhenTheEngineStopsMidway) {
    TestAppDir app{Engine::Fake};
    io_set_select_timeout(20);
    wait_set_clock(testsupport::fast_clock);
    const char* fpr = "0123456789ABCDEF0123456789ABCDEF01234567";
    // The listing that finds the key's primary fingerprint, then the deletion.
    const std::string listing = std::string("when-arg --with-colons\nstdout pub:u:1024:1:89ABCDEF01234567:1:::u:::scESC:\n") +
                                "stdout fpr:::::::::" + fpr + ":\n";
    {
        // Killed at its time-out after the first confirmation.
        FakeEngine fake(listing + "when-arg --delete-secret-and-public-key\nstatus GET_BOOL delete_key.secret.okay\n" +
                        "answer\nhang\n");
        // The engine hung after one confirmation, answered "Y", and the deletion still counts as
        // failed.
        EXPECT_NE(delete_by_keyid(fpr, 1), GPGME_No_Error);
        EXPECT_EQ(fake.answers(), std::vector<std::string>{"Y"});
    }
    {
        FakeEngine fake(listing + "when-arg --delete-key\nstatus GET_BOOL delete_key.okay\nanswer\nexit 2\n");
        // Exit code 2 after the confirmation gives a general error. Two runs, listing and
        // deletion, show that the deletion did start.
        EXPECT_EQ(delete_by_keyid(fpr, 0), GPGME_General_Error);
        EXPECT_EQ(fake.runs().size(), 2u);
    }
    {
        // The listing dies: nothing is deleted.
        FakeEngine fake("when-arg --with-colons\nhang\nwhen-arg --delete-key\nexit 0\n");
        // A listing that hangs is reported as GPGME_Internal_GPG_Problem, and no deletion run
        // follows.
        EXPECT_EQ(delete_by_keyid(fpr, 0), GPGME_Internal_GPG_Problem);
        EXPECT_EQ(fake.runs().size(), 1u);
    }
    {
        // The listing that checks the name dies: nothing is exported.
        FakeEngine fake("stdout sec::1024:17:AAAAAAAAAAAAAAAA:1::::::::::\nhang\n");
        engine_ctx* ctx = nullptr;
        ctx_new(&ctx);
        ctx_set_option(ctx, CTX_OPT_EXPORT_SECRET, 1);
        recipient_list* names = names_of({fpr});
        engine_data* out = nullptr;
        data_new(&out);
        // For a secret export, a listing that checks the name runs first. When it hangs, the
        // export ends with no output and a single run.
        EXPECT_EQ(op_export(ctx, names, out), GPGME_Internal_GPG_Problem);
        EXPECT_EQ(out->len, 0u);
        EXPECT_EQ(fake.runs().size(), 1u);  // the export itself never ran
        data_release(out);
        recipients_release(names);
        ctx_release(ctx);
    }
    {
        // The export dies after some output.
        FakeEngine fake("stdout sec::1024:17:AAAAAAAAAAAAAAAA:1::::::::::\nstdout-bytes 100\nexit 2\n");
        engine_ctx* ctx = nullptr;
        ctx_new(&ctx);
        recipient_list* names = names_of({fpr});
        engine_data* out = nullptr;
        data_new(&out);
        // The secret option is unset here, so this is a public export. Output written before the
        // engine exits with 2 does not turn the result into success.
        EXPECT_EQ(op_export(ctx, names, out), GPGME_Internal_GPG_Problem);
        data_release(out);
        recipients_release(names);
        ctx_release(ctx);
    }
    wait_set_clock(nullptr);
    io_set_select_timeout(1000);
}

// Kind 1 gives a primary and a subkey of different algorithms, kind 5 one key with no subkey, and
// kind 6 a primary and subkey of the same algorithm. Length is checked only on the subkey, since
// kind 1 fixes its primary at 1024, as the block below shows.
TEST_F(KeyOps, GeneratedKeysOfEachKindAreListed) {
    struct Case {
        int kind;
        int length;
        int primary_algo, sub_algo;
    } cases[] = {{1, 1024, 17, 16}, {5, 1024, 1, 0}, {6, 1024, 1, 1}};
    for (const auto& c : cases) {
        const std::string email = "kind" + std::to_string(c.kind) + "@example.org";
        std::string block;
        ASSERT_EQ(genkey_parameters(c.kind, c.length, "Kind Test", "made by a test", email.c_str(), "0", "kind-pass",
                                    &block),
                  GPGME_No_Error);
        std::vector<int> progress_types;
        char* fpr = nullptr;
        // The progress callback gets progress_types through its void pointer. genkey_run returns
        // the new 40-digit fingerprint in fpr, which the test later frees with free.
        ASSERT_EQ(genkey_run(block.c_str(),
                             [](void* v, const char*, int type, long long, long long) {
                                 static_cast<std::vector<int>*>(v)->push_back(type);
                             },
                             &fpr, &progress_types),
                  GPGME_No_Error)
            << c.kind;
        ASSERT_NE(fpr, nullptr);
        EXPECT_EQ(std::string(fpr).size(), 40u);
        EXPECT_FALSE(progress_types.empty());
        // No progress of type 'X' may reach the handler.
        for (int t : progress_types) EXPECT_NE(t, 'X');

        engine_ctx* list = nullptr;
        ctx_new(&list);
        // The new key is listed by its fingerprint; keys[0] is its primary and uids[0] carries the
        // comment and email from the block.
        ASSERT_EQ(keylist_start(list, fpr, 0), GPGME_No_Error);
        engine_key* key = nullptr;
        ASSERT_EQ(keylist_next(list, &key), GPGME_No_Error);
        EXPECT_EQ(key->keys[0].fpr, fpr);
        EXPECT_EQ(key->keys[0].algo, c.primary_algo);
        EXPECT_EQ(key->uids[0].comment, "made by a test");
        EXPECT_EQ(key->uids[0].email, email);
        if (c.sub_algo) {
            ASSERT_EQ(key->keys.size(), 2u);
            EXPECT_EQ(key->keys[1].algo, c.sub_algo);
            EXPECT_EQ(key->keys[1].length, c.length);
        } else {
            EXPECT_EQ(key->keys.size(), 1u);
        }
        key_release(key);
        ctx_release(list);
        std::free(fpr);
    }
}

TEST_F(KeyOps, RefusedGenerationIsAnError) {
    std::string block;
    // genkey_parameters does not check the expiry text, so "not-a-date" still builds a block. The
    // refusal comes from genkey_run, and fpr stays null.
    ASSERT_EQ(genkey_parameters(5, 1024, "Refused", "", "r@example.org", "not-a-date", "pass", &block), GPGME_No_Error);
    char* fpr = nullptr;
    EXPECT_NE(genkey_run(block.c_str(), nullptr, &fpr, nullptr), GPGME_No_Error);
    EXPECT_EQ(fpr, nullptr);
    // A block without format="internal" gives GPGME_Invalid_Value. A non-null data argument gives
    // GPGME_Not_Implemented even with a valid block.
    EXPECT_EQ(op_genkey(ctx, "<GnupgKeyParms>\nKey-Type: RSA\n</GnupgKeyParms>", nullptr, nullptr),
              GPGME_Invalid_Value);
    engine_data* d = nullptr;
    data_new(&d);
    EXPECT_EQ(op_genkey(ctx, block.c_str(), d, nullptr), GPGME_Not_Implemented);
    data_release(d);
}

// With no expiry the block says "Expire-Date: 0", and an empty comment drops the Name-Comment
// line. Kind 1 fixes its DSA primary at 1024 and gives the requested 2048 to the ELG-E subkey.
TEST(GenkeyParameters, BlocksOfEachShape) {
    std::string block;
    ASSERT_EQ(genkey_parameters(5, 2048, "Ann", "work", "ann@x.org", nullptr, "pw", &block), GPGME_No_Error);
    EXPECT_EQ(block,
              "<GnupgKeyParms format=\"internal\">\nKey-Type: RSA\nKey-Length: 2048\nKey-Usage: sign encrypt\n"
              "Name-Real: Ann\nName-Email: ann@x.org\nName-Comment: work\nExpire-Date: 0\nPassphrase: pw\n"
              "</GnupgKeyParms>\n");
    ASSERT_EQ(genkey_parameters(1, 2048, "Ann", "", "ann@x.org", "2y", "pw", &block), GPGME_No_Error);
    EXPECT_EQ(block,
              "<GnupgKeyParms format=\"internal\">\nKey-Type: DSA\nKey-Length: 1024\nSubkey-Type: ELG-E\n"
              "Subkey-Length: 2048\nName-Real: Ann\nName-Email: ann@x.org\nExpire-Date: 2y\nPassphrase: pw\n"
              "</GnupgKeyParms>\n");
}

// Kinds 0 and 7 are refused. So is a CR or LF in any text field, which would start a new line in
// the block. A passphrase with a leading or trailing space, tab, vertical tab or form feed is
// refused too. On refusal the output string is cleared to "" rather than left as it was.
TEST(GenkeyParameters, ValuesThatWouldChangeTheBlockAreRefused) {
    struct Case {
        int kind;
        const char *name, *comment, *email, *pass;
    } cases[] = {
        {0, "A", "", "a@x", "pw"},
        {7, "A", "", "a@x", "pw"},
        {6, "A\n%pubring /tmp/evil", "", "a@x", "pw"},
        {6, "A", "c\rd", "a@x", "pw"},
        {6, "A", "", "a@x\nPassphrase: other", "pw"},
        {6, "A", "", "a@x", "pw\nExpire-Date: 1"},
        {6, "A", "", "a@x", " pw"},
        {6, "A", "", "a@x", "pw\t"},
        {6, "A", "", "a@x", "\vpw"},
        {6, "A", "", "a@x", "pw\f"},
    };
    for (const auto& c : cases) {
        std::string block = "unchanged";
        EXPECT_EQ(genkey_parameters(c.kind, 1024, c.name, c.comment, c.email, "0", c.pass, &block), GPGME_Invalid_Value)
            << c.kind << " " << c.name << " " << c.email << " " << c.pass;
        EXPECT_EQ(block, "");
    }
}

// Of the four PROGRESS lines only the first reaches the handler: both type 'X' lines and the bare
// one without fields are dropped. KEY_CREATED supplies the fingerprint returned in fpr. type
// arrives as an int holding a character and is turned back with char() to build strings such as
// "primegen + 0/0".
TEST(GenkeyProgress, TypeXReachesNoHandler) {
    TestAppDir app(Engine::Fake);
    FakeEngine fake(
        "status PROGRESS primegen + 0 0\n"
        "status PROGRESS primegen X 100 100\n"
        "status PROGRESS need_entropy X 30 300\n"
        "status PROGRESS\n"
        "status KEY_CREATED B 0123456789ABCDEF0123456789ABCDEF01234567\n"
        "exit 0\n");
    struct Seen {
        std::vector<std::string> calls;
    } seen;
    char* fpr = nullptr;
    ASSERT_EQ(genkey_run("<GnupgKeyParms format=\"internal\">\nKey-Type: RSA\n</GnupgKeyParms>",
                         [](void* v, const char* what, int type, long long cur, long long total) {
                             static_cast<Seen*>(v)->calls.push_back(std::string(what) + " " + char(type) + " " +
                                                                    std::to_string(cur) + "/" + std::to_string(total));
                         },
                         &fpr, &seen),
              GPGME_No_Error);
    EXPECT_EQ(seen.calls, std::vector<std::string>{"primegen + 0/0"});
    EXPECT_STREQ(fpr, "0123456789ABCDEF0123456789ABCDEF01234567");
    std::free(fpr);
}
