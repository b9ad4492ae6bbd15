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
#include "key.h"
#include "rich_keys.h"
#include "sign.h"
#include "test_support.h"
#include "verify.h"

using testsupport::Engine;
using testsupport::FakeEngine;
using testsupport::TestAppDir;
using Words = std::vector<std::string>;

namespace {

engine_data* data_of(const std::string& s) {
    engine_data* d = nullptr;
    data_new_from_mem(&d, s.data(), s.size(), true);
    return d;
}

engine_data* empty_data() {
    engine_data* d = nullptr;
    data_new(&d);
    return d;
}

std::string text_of(const engine_data* d) { return d && d->len ? std::string(d->data, d->len) : ""; }

// The word after "-u" in argv, or "".
std::string signer_word(const Words& argv) {
    const auto u = std::find(argv.begin(), argv.end(), "-u");
    return u == argv.end() || u + 1 == argv.end() ? "" : *(u + 1);
}

engine_subkey subkey(const char* keyid, const char* fpr, bool can_sign) {
    engine_subkey k;
    k.keyid = keyid;
    k.fpr = fpr;
    k.can_sign = can_sign;
    return k;
}

}  // namespace

TEST(SignerWords, TheKeyThatMaySignIsNamed) {
    TestAppDir app{Engine::Fake};
    const char* P = "1111111111111111";
    const char* PF = "AAAAAAAAAAAAAAAAAAAAAAAA1111111111111111";
    const char* S = "2222222222222222";
    const char* SF = "BBBBBBBBBBBBBBBBBBBBBBBB2222222222222222";
    const char* T = "3333333333333333";
    const char* TF = "CCCCCCCCCCCCCCCCCCCCCCCC3333333333333333";
    struct Case {
        std::vector<engine_subkey> keys;
        bool revoke_first_subkey;
        std::string word;
    } cases[] = {
        {{subkey(P, PF, true), subkey(S, SF, true)}, false, std::string(P) + "!"},
        {{subkey(P, PF, false), subkey(S, SF, false), subkey(T, TF, true)}, false, std::string(TF) + "!"},
        {{subkey(P, PF, false), subkey(S, SF, true), subkey(T, TF, true)}, true, std::string(TF) + "!"},
        {{subkey(P, PF, false), subkey(S, "", true)}, false, std::string(S) + "!"},
        // Nothing known may sign: the engine picks.
        {{subkey(P, PF, false), subkey(S, SF, false)}, false, P},
    };
    for (const auto& c : cases) {
        FakeEngine fake("status SIG_CREATED D 1 2 00 1 FPR\nexit 0\n");
        engine_key* key = nullptr;
        key_new(&key);
        key->keys = c.keys;
        if (c.revoke_first_subkey) key->keys[1].revoked = true;
        engine_ctx* ctx = nullptr;
        ctx_new(&ctx);
        signers_add(ctx, key);
        key_release(key);
        ctx_set_passphrase(ctx, "pw");
        engine_data* in = data_of("x");
        engine_data* out = empty_data();
        EXPECT_EQ(op_sign(ctx, in, out, SIGN_DETACH), GPGME_No_Error);
        EXPECT_EQ(signer_word(fake.last_argv()), c.word);
        data_release(in);
        data_release(out);
        ctx_release(ctx);
    }
}

namespace {

constexpr const char* kCarol = "carol@example.org";
constexpr const char* kCarolPass = "carol-pass";

// A key whose primary key may only certify, with RSA signing and encryption
// subkeys added through the key editor.
class CertifyOnlyPrimary : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string home = engine_home_dir();
        const std::string params = std::string("Key-Type: RSA\nKey-Length: 1024\nKey-Usage: auth\n") +
                                   "Name-Real: Carol Cert\nName-Email: " + kCarol + "\nExpire-Date: 0\n" +
                                   "Passphrase: " + kCarolPass + "\n%commit\n";
        ASSERT_EQ(testsupport::run_gpg1(home, {"--batch", "--quick-random", "--gen-key"}, params), 0);
        // addkey: the passphrase, then RSA sign only (4) or encrypt only (6),
        // 1024 bits, no expiry.
        for (const char* algo : {"4", "6"})
            ASSERT_EQ(testsupport::run_gpg1(home, {"--quick-random", "--command-fd", "0", "--edit-key", kCarol},
                                            "addkey\n" + std::string(kCarolPass) + "\n" + algo + "\n1024\n0\nsave\n"),
                      0);
        engine_key* carol = testsupport::listed_key(kCarol, 1);
        ASSERT_NE(carol, nullptr);
        ASSERT_EQ(carol->keys.size(), 3u);
        ASSERT_FALSE(carol->keys[0].can_sign);
        ASSERT_TRUE(carol->keys[1].can_sign);
        ASSERT_FALSE(carol->keys[2].can_sign);
        subkey_fpr = carol->keys[1].fpr;
        ctx_new(&ctx);
        signers_add(ctx, carol);
        key_release(carol);
        ctx_set_passphrase_handler(ctx, answer, this);
    }
    void TearDown() override { ctx_release(ctx); }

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
