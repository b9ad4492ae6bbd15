// Which key signs for a signer: the words given to the engine, and a key
// whose primary key may only certify signing in every mode with the real
// engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_paths.h"
#include "context.h"
#include "engine_run.h"
#include "gpg2_keys.h"
#include "key.h"
#include "rich_keys.h"
#include "sign.h"
#include "test_support.h"
#include "verify.h"

using testsupport::Engine;
using testsupport::FakeEngine;
using testsupport::TestAppDir;
using testsupport::data_of;
using testsupport::empty_data;
using testsupport::text_of;
using Words = std::vector<std::string>;

namespace {

// The word after "-u" in argv, or "".
std::string signer_word(const Words& argv) {
    // std::find compares each word with "-u". The result is "" when "-u" is absent or is the last
    // word, so a cut-off argv gives an empty signer instead of reading past the end. For example,
    // {"--sign", "-u", "1111111111111111!"} gives "1111111111111111!".
    const auto u = std::find(argv.begin(), argv.end(), "-u");
    return u == argv.end() || u + 1 == argv.end() ? "" : *(u + 1);
}

// Only the key id, fingerprint and signing flag are set, and every other field keeps its default.
// revoked, expired and stub below each add exactly one more mark on top of this.
engine_subkey subkey(const char* keyid, const char* fpr, bool can_sign) {
    engine_subkey k;
    k.keyid = keyid;
    k.fpr = fpr;
    k.can_sign = can_sign;
    return k;
}

// The subkey is taken and returned by value, so these helpers nest in the case table, as in
// revoked(subkey(P, PF, true)).
engine_subkey revoked(engine_subkey k) {
    k.revoked = true;
    return k;
}

engine_subkey expired(engine_subkey k) {
    k.expired = true;
    return k;
}

// A secret listing's mark of a key whose secret part is not here.
engine_subkey stub(engine_subkey k) {
    // In the "primary a stub" case, this mark alone makes the word the plain fingerprint PF, even
    // though can_sign is still true.
    k.card_serial = "#";
    return k;
}

// Signs "x" detached with key (its reference taken over) and a fixed
// passphrase; why gets the run's reason for an unusable key.
engine_error sign_x_detached(engine_key* key, sign_result::unusable_reason* why = nullptr) {
    // The function owns ctx, in and out, and releases all three before returning. key is released
    // right after signers_add because its reference is taken over, so the caller must not release
    // it again.
    engine_ctx* ctx = nullptr;
    ctx_new(&ctx);
    signers_add(ctx, key);
    key_release(key);
    ctx_set_passphrase(ctx, "pw");
    engine_data* in = data_of("x");
    engine_data* out = empty_data();
    const engine_error err = op_sign(ctx, in, out, SIGN_DETACH);
    // why is written only when the run left a result. Otherwise it is left as the caller set it,
    // which is why callers start it at USABLE.
    if (why && ctx->result) *why = static_cast<const sign_result*>(ctx->result)->unusable_key;
    data_release(in);
    data_release(out);
    ctx_release(ctx);
    return err;
}

}  // namespace

// A primary key that can sign, and is not a stub, revoked or expired, is forced by its key id plus
// "!". Any other primary is named by its plain fingerprint, so the engine picks a signing subkey.
// A key with an empty fingerprint falls back to its bare key id.
TEST(SignerWords, OnlyAPrimaryKeyThatSignsIsForced) {
    TestAppDir app{Engine::Fake};
    const char* P = "1111111111111111";
    const char* PF = "AAAAAAAAAAAAAAAAAAAAAAAA1111111111111111";
    const char* SF = "BBBBBBBBBBBBBBBBBBBBBBBB2222222222222222";
    const engine_subkey signing_sub = subkey("2222222222222222", SF, true);
    struct Case {
        const char* name;
        std::vector<engine_subkey> keys;
        std::string word;
    } cases[] = {
        {"primary signs", {subkey(P, PF, true), signing_sub}, std::string(P) + "!"},
        {"primary only certifies", {subkey(P, PF, false), signing_sub}, PF},
        {"primary a stub", {stub(subkey(P, PF, true)), signing_sub}, PF},
        {"primary revoked", {revoked(subkey(P, PF, true)), signing_sub}, PF},
        {"primary expired", {expired(subkey(P, PF, true)), signing_sub}, PF},
        {"no fingerprint", {subkey(P, "", false)}, P},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh fake whose script reports one created signature and exits 0.
        // Every run therefore succeeds, and only the recorded argv differs between cases.
        FakeEngine fake("status SIG_CREATED D 1 2 00 1 FPR\nexit 0\n");
        engine_key* key = nullptr;
        key_new(&key);
        // Assigning keys directly makes keys[0] the primary. signing_sub is always second and
        // always able to sign, so a subkey exists whenever the primary is passed over.
        key->keys = c.keys;
        EXPECT_EQ(sign_x_detached(key), GPGME_No_Error);
        EXPECT_EQ(signer_word(fake.last_argv()), c.word);
    }
}

// The fake prints the scripted status lines and exits with the given code. The test checks both
// the returned error and the reason the sign result recorded.
TEST(SignerWords, AKeyTheEngineRefusesGivesItsReason) {
    TestAppDir app{Engine::Fake};
    const struct {
        const char* script;
        engine_error want;
        sign_result::unusable_reason why = sign_result::USABLE;
    } cases[] = {
        // "unusable secret key": only these lines tell why.
        {"status KEYEXPIRED 1577923260\nstatus SIGEXPIRED deprecated-use-keyexpired-instead\nexit 2\n",
         GPGME_Invalid_Key, sign_result::KEY_EXPIRED},
        {"status KEYREVOKED\nexit 2\n", GPGME_Invalid_Key, sign_result::KEY_REVOKED},
        // A key was taken: an expired one named before says nothing of the failure.
        {"status KEYEXPIRED 1577923260\nstatus USERID_HINT 2222222222222222 x\n"
         "status NEED_PASSPHRASE 2222222222222222 1111111111111111 1 0\nexit 2\n",
         GPGME_Internal_GPG_Problem, sign_result::KEY_EXPIRED},
        {"status KEYEXPIRED 1577923260\nstatus SIG_CREATED D 1 2 00 1 FPR\nexit 0\n", GPGME_No_Error,
         sign_result::KEY_EXPIRED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        FakeEngine fake(c.script);
        // why is reset for each case so that a reason from an earlier case cannot pass for this
        // one. The last two cases show that a KEY_EXPIRED reason is kept even when another error,
        // or success, is returned. Callers must therefore read the error first.
        sign_result::unusable_reason why = sign_result::USABLE;
        // The key built from the key id is handed over to sign_x_detached, which releases it.
        EXPECT_EQ(sign_x_detached(key_from_keyid("1111111111111111"), &why), c.want);
        EXPECT_EQ(why, c.why);
    }
}

namespace {

// Shared by SetUp, which generates and edits the key with this passphrase, and by answer, through
// the fixture's passphrase field.
constexpr const char* kCarol = "carol@example.org";
constexpr const char* kCarolPass = "carol-pass";

// A key whose primary key may only certify, with RSA signing and encryption
// subkeys added through the key editor.
class CertifyOnlyPrimary : public ::testing::Test {
protected:
    // The primary is generated with usage auth only, so it cannot sign. The two addkey runs then
    // append the signing subkey and the encryption subkey in the loop's order. The index checks
    // below rely on that order: keys[1] can sign and keys[2] cannot.
    void SetUp() override {
        const std::string home = engine_home_dir();
        const std::string params = std::string("Key-Type: RSA\nKey-Length: 1024\nKey-Usage: auth\n") +
                                   "Name-Real: Carol Cert\nName-Email: " + kCarol + "\nExpire-Date: 0\n" +
                                   "Passphrase: " + kCarolPass + "\n%commit\n";
        // run_gpg1 returns the process exit status. Any value other than 0 stops SetUp before ctx
        // exists.
        ASSERT_EQ(testsupport::run_gpg1(home, {"--batch", "--quick-random", "--gen-key"}, params), 0);
        // addkey: the passphrase, then RSA sign only (4) or encrypt only (6),
        // 1024 bits, no expiry.
        for (const char* algo : {"4", "6"})
            ASSERT_EQ(testsupport::run_gpg1(home, {"--quick-random", "--command-fd", "0", "--edit-key", kCarol},
                                            "addkey\n" + std::string(kCarolPass) + "\n" + algo + "\n1024\n0\nsave\n"),
                      0);
        // The second argument selects the secret listing, as in sign_with.
        engine_key* carol = testsupport::listed_key(kCarol, 1);
        ASSERT_NE(carol, nullptr);
        ASSERT_EQ(carol->keys.size(), 3u);
        ASSERT_FALSE(carol->keys[0].can_sign);
        ASSERT_TRUE(carol->keys[1].can_sign);
        ASSERT_FALSE(carol->keys[2].can_sign);
        // Kept so that verification can compare the fingerprint VALIDSIG reports with the subkey
        // that should have signed.
        subkey_fpr = carol->keys[1].fpr;
        ctx_new(&ctx);
        signers_add(ctx, carol);
        key_release(carol);
        // carol stays the only signer for the whole test. Passing this lets answer count the
        // prompts and return whatever passphrase holds when op_sign runs, so a test may change it
        // beforehand.
        ctx_set_passphrase_handler(ctx, answer, this);
    }
    void TearDown() override { ctx_release(ctx); }

    // Only calls that carry a description count as prompts. A null description is a release call,
    // as record_passphrase in the status tests treats it.
    static const char* answer(void* v, const char* description, passphrase_state*) {
        auto* self = static_cast<CertifyOnlyPrimary*>(v);
        if (description) ++self->asked;
        return self->passphrase;
    }

    TestAppDir app;
    engine_ctx* ctx = nullptr;
    int asked = 0;
    const char* passphrase = kCarolPass;
    std::string subkey_fpr;
};

}  // namespace

// Each mode's output is verified in a fresh context. Only the detached mode needs the message
// passed again as separate text; normal and clear signatures carry it, so text is null for them.
TEST_F(CertifyOnlyPrimary, SignsInEveryModeWithItsSubkey) {
    const std::string message = "signed by a subkey\n";
    for (const int mode : {SIGN_NORMAL, SIGN_DETACH, SIGN_CLEAR}) {
        SCOPED_TRACE(mode);
        engine_data* in = data_of(message);
        engine_data* out = empty_data();
        asked = 0;
        ASSERT_EQ(op_sign(ctx, in, out, mode), GPGME_No_Error);
        EXPECT_GE(asked, 1);

        engine_ctx* v = nullptr;
        ctx_new(&v);
        engine_data* sig = data_of(text_of(out));
        engine_data* text = mode == SIGN_DETACH ? data_of(message) : nullptr;
        engine_signature* sigs = nullptr;
        EXPECT_EQ(op_verify(v, sig, text, &sigs), GPGME_No_Error);
        ASSERT_NE(sigs, nullptr);
        EXPECT_EQ(sigs->status, SIG_STATUS_GOOD);
        EXPECT_EQ(sigs->keyid, subkey_fpr);  // VALIDSIG names the key that signed
        signature_release(sigs);
        data_release(sig);
        data_release(text);
        ctx_release(v);
        data_release(in);
        data_release(out);
    }

    // Sign-and-encrypt to bob reuses ctx with carol as signer. asked is reset so the count covers
    // only this run.
    recipient_list* bob = nullptr;
    recipients_new(&bob);
    recipients_add(bob, testsupport::bob.email);
    ctx_set_option(ctx, CTX_OPT_ALWAYS_TRUST, 1);
    engine_data* in = data_of(message);
    engine_data* out = empty_data();
    asked = 0;
    EXPECT_EQ(op_sign_encrypt(ctx, bob, in, out), GPGME_No_Error);
    EXPECT_GE(asked, 1);
    EXPECT_GT(out->len, 0u);
    data_release(in);
    data_release(out);
    recipients_release(bob);
}

// With the wrong passphrase, every mode must fail with Bad_Passphrase after at least one prompt
// and must leave out empty.
TEST_F(CertifyOnlyPrimary, AWrongPassphraseSignsNothing) {
    passphrase = "not carol's";
    for (const int mode : {SIGN_NORMAL, SIGN_DETACH, SIGN_CLEAR}) {
        SCOPED_TRACE(mode);
        engine_data* in = data_of("x\n");
        engine_data* out = empty_data();
        asked = 0;
        EXPECT_EQ(op_sign(ctx, in, out, mode), GPGME_Bad_Passphrase);
        EXPECT_GE(asked, 1);  // the subkey's passphrase was asked for
        EXPECT_EQ(out->len, 0u);
        data_release(in);
        data_release(out);
    }
}

namespace {

// Signing subkeys of every state under a certify-only primary key, made by
// gpg 2.2 with a faked clock: revoked, expired, valid, and a newer valid
// one, which is the one the engine signs with; and a key whose only signing
// subkey expired.
class SigningSubkeys : public ::testing::Test {
protected:
    // The faked creation times order multi's subkeys as indices 1 to 3: first at 00:01 (revoked
    // below), then at 00:02 with a 1d expiry, then at 00:03. The subkey created without a time
    // gets the real current time, so it is newest. Expsub's only signing subkey carries the 1d
    // expiry.
    void SetUp() override {
        testsupport::Gpg2Keys g2;
        const std::string multi = g2.gen("Multi Sub <multi@example.org>", "rsa1024", "cert", "never", "20200101T000000");
        const std::string revoked_sub = g2.add(multi, "rsa1024", "sign", "never", "20200101T000100");
        g2.add(multi, "rsa1024", "sign", "1d", "20200101T000200");
        g2.add(multi, "rsa1024", "sign", "never", "20200101T000300");
        newest = g2.add(multi, "rsa1024", "sign", "never");
        g2.add(g2.gen("Expsub <expsub@example.org>", "rsa1024", "cert", "never", "20200101T000000"), "rsa1024", "sign",
               "1d", "20200101T000100");
        // Secret parts held only in part: a signing primary key whose secret
        // is a stub, and a key whose newer signing subkey's secret is absent.
        const std::string stub = g2.gen("Stub <stub@example.org>", "rsa1024", "sign,cert", "never");
        stub_signer = g2.add(stub, "rsa1024", "sign", "never");
        const std::string part = g2.gen("Part <part@example.org>", "rsa1024", "cert", "never", "20200101T000000");
        part_signer = g2.add(part, "rsa1024", "sign", "never", "20200101T000100");
        g2.add(part, "rsa1024", "sign", "never");
        const std::string home = engine_home_dir();
        // The first import brings the full secrets of multi and expsub. The second brings stub's
        // secret subkeys only, and part_signer's secret alone (named with "!"), so part's later
        // signing subkey has no secret. The public export supplies the public keys of all of them.
        ASSERT_EQ(testsupport::run_gpg1(home, {"--batch", "--import"}, g2.export_secret({multi, "expsub@example.org"})),
                  0);
        ASSERT_EQ(testsupport::run_gpg1(home, {"--batch", "--import"},
                                        g2.export_secret_subkeys({stub, part_signer + "!"}) + g2.export_public()),
                  0);
        // The answers are fed in the order the editor prompts: select key 1 (revoked_sub), revoke
        // it, confirm, reason 0, an empty description line, confirm, and save.
        ASSERT_EQ(testsupport::run_gpg1(home, {"--command-fd", "0", "--edit-key", multi},
                                        "key 1\nrevkey\ny\n0\n\ny\nsave\n"),
                  0);
        // These checks hold the test's premises: a primary plus four subkeys, with index 1 revoked
        // and index 2 expired.
        engine_key* listed = testsupport::listed_key("multi@example.org");
        ASSERT_NE(listed, nullptr);
        ASSERT_EQ(listed->keys.size(), 5u);
        ASSERT_EQ(listed->keys[1].fpr, revoked_sub);
        ASSERT_TRUE(listed->keys[1].revoked);
        ASSERT_TRUE(listed->keys[2].expired);
        key_release(listed);
    }

    // Signs "x" with the key listed for email (from the secret listing when
    // asked); the fingerprint of the key that signed, or "".
    engine_error sign_with(const char* email, int secret, std::string* signer) {
        // EXPECT is used rather than ASSERT because gtest's ASSERT macros cannot return from a
        // function that returns a value.
        engine_key* key = testsupport::listed_key(email, secret);
        EXPECT_NE(key, nullptr);
        engine_ctx* ctx = nullptr;
        ctx_new(&ctx);
        signers_add(ctx, key);
        key_release(key);
        engine_data* in = data_of("x");
        engine_data* out = empty_data();
        const engine_error err = op_sign(ctx, in, out, SIGN_DETACH);
        // signer is cleared before anything else, so a failed run always reports "".
        signer->clear();
        if (!err) {
            engine_ctx* v = nullptr;
            ctx_new(&v);
            engine_data* sig = data_of(text_of(out));
            engine_data* text = data_of("x");
            engine_signature* sigs = nullptr;
            EXPECT_EQ(op_verify(v, sig, text, &sigs), GPGME_No_Error);
            // keyid holds the fingerprint VALIDSIG names, so it can be compared with the
            // fingerprints g2.add returned.
            if (sigs) *signer = sigs->keyid;
            signature_release(sigs);
            data_release(sig);
            data_release(text);
            ctx_release(v);
        } else {
            // A refused key must leave no partial signature in the output.
            EXPECT_EQ(out->len, 0u);
        }
        data_release(in);
        data_release(out);
        ctx_release(ctx);
        return err;
    }

    TestAppDir app;
    std::string newest;
    std::string stub_signer;
    std::string part_signer;
};

}  // namespace

TEST_F(SigningSubkeys, TheNewestUsableSubkeySignsWhicheverListingNamedTheKey) {
    // In both listings, the revoked, the expired and the older valid subkey must all be passed
    // over in favour of newest.
    for (const int secret : {0, 1}) {
        SCOPED_TRACE(secret);
        std::string signer;
        EXPECT_EQ(sign_with("multi@example.org", secret, &signer), GPGME_No_Error);
        EXPECT_EQ(signer, newest);
    }
}

// The only signing subkey has expired, so both listings refuse the key, and sign_with leaves
// signer as "".
TEST_F(SigningSubkeys, AKeyWhoseOnlySigningSubkeyExpiredIsRefusedAsExpired) {
    for (const int secret : {0, 1}) {
        SCOPED_TRACE(secret);
        std::string signer;
        EXPECT_EQ(sign_with("expsub@example.org", secret, &signer), GPGME_Invalid_Key);
    }
}

TEST_F(SigningSubkeys, AKeyWhoseSecretIsHeldOnlyInPartSignsWithTheKeyHeld) {
    // Only the secret listing tells a stub primary key; signers are secret keys.
    const struct {
        const char* email;
        const std::string& signer;
        std::vector<int> listings;
    } cases[] = {{"stub@example.org", stub_signer, {1}}, {"part@example.org", part_signer, {0, 1}}};
    for (const auto& c : cases) {
        for (const int secret : c.listings) {
            SCOPED_TRACE(std::string(c.email) + (secret ? " secret" : " public"));
            std::string signer;
            EXPECT_EQ(sign_with(c.email, secret, &signer), GPGME_No_Error);
            EXPECT_EQ(signer, c.signer);
        }
    }
}
