// Signing, encryption, decryption and verification against the real
// engine, in both forms (data objects and files), each with its main
// failures.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_paths.h"
#include "context.h"
#include "decrypt.h"
#include "delete.h"
#include "encrypt.h"
#include "key.h"
#include "keycache.h"
#include "sign.h"
#include "engine_run.h"
#include "test_support.h"
#include "textops.h"
#include "util.h"
#include "verify.h"

using testsupport::TempDir;
using testsupport::TestAppDir;
using testsupport::read_file;
using testsupport::write_file;

namespace {

std::string text_of(const engine_data* d) { return d && d->len ? std::string(d->data, d->len) : ""; }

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

recipient_list* to(std::initializer_list<const char*> names) {
    recipient_list* list = nullptr;
    recipients_new(&list);
    for (const char* n : names) recipients_add(list, n);
    return list;
}

engine_key* key_of(const char* email, int secret = 0) { return testsupport::listed_key(email, secret); }

std::string keyid_of(const char* email) {
    engine_key* k = key_of(email);
    std::string id = k ? k->keys[0].keyid : "";
    key_release(k);
    return id;
}

// Answers passphrase prompts from a list; records what it was asked.
struct Asker {
    std::vector<std::string> answers;
    size_t next = 0;
    std::vector<std::string> asked;
    static const char* answer(void* v, const char* description, passphrase_state*) {
        auto* a = static_cast<Asker*>(v);
        if (!description) return nullptr;
        a->asked.emplace_back(description);
        return a->next < a->answers.size() ? a->answers[a->next++].c_str() : nullptr;
    }
};

class Crypto : public ::testing::Test {
protected:
    void SetUp() override { ctx_new(&ctx); }
    void TearDown() override {
        ctx_release(ctx);
        for (engine_data* d : owned) data_release(d);
    }
    engine_data* keep(engine_data* d) {
        owned.push_back(d);
        return d;
    }
    void sign_as(const char* email) {
        signers_clear(ctx);
        engine_key* k = key_of(email, 1);
        ASSERT_NE(k, nullptr);
        signers_add(ctx, k);
        key_release(k);
    }
    void ask(std::vector<std::string> answers) {
        asker.answers = std::move(answers);
        asker.next = 0;
        ctx_set_passphrase_handler(ctx, Asker::answer, &asker);
    }
    // Decrypts with bob's unprotected key.
    std::string decrypted(const std::string& message, engine_error* err = nullptr) {
        engine_ctx* d = nullptr;
        ctx_new(&d);
        engine_data* out = empty_data();
        engine_data* in = data_of(message);
        const engine_error e = op_decrypt(d, in, out);
        if (err) *err = e;
        std::string text = text_of(out);
        data_release(in);
        data_release(out);
        ctx_release(d);
        return text;
    }
    engine_signature* verified(const std::string& signed_data, const std::string* detached_text = nullptr,
                               engine_error* err = nullptr) {
        engine_ctx* v = nullptr;
        ctx_new(&v);
        engine_data* sig = data_of(signed_data);
        engine_data* text = detached_text ? data_of(*detached_text) : nullptr;
        engine_signature* sigs = nullptr;
        const engine_error e = op_verify(v, sig, text, &sigs);
        if (err) *err = e;
        data_release(sig);
        data_release(text);
        ctx_release(v);
        return sigs;
    }
    engine_ctx* ctx = nullptr;
    Asker asker;
    std::vector<engine_data*> owned;
    TestAppDir app;
};

}  // namespace

TEST_F(Crypto, SignEveryModeThenVerify) {
    sign_as("alice@example.org");
    ask({"alice-pass", "alice-pass", "alice-pass"});
    const std::string message = "signed words\n";
    struct Case {
        int mode;
        bool armor;
        const char* starts;
    } cases[] = {{SIGN_NORMAL, true, "-----BEGIN PGP MESSAGE-----"},
                 {SIGN_DETACH, true, "-----BEGIN PGP SIGNATURE-----"},
                 {SIGN_CLEAR, false, "-----BEGIN PGP SIGNED MESSAGE-----"}};
    for (const auto& c : cases) {
        ctx_set_option(ctx, CTX_OPT_ARMOR, c.armor);
        engine_data* out = keep(empty_data());
        ASSERT_EQ(op_sign(ctx, keep(data_of(message)), out, c.mode), GPGME_No_Error) << c.mode;
        EXPECT_EQ(text_of(out).rfind(c.starts, 0), 0u) << c.mode;
        engine_error err;
        engine_signature* sigs = verified(text_of(out), c.mode == SIGN_DETACH ? &message : nullptr, &err);
        EXPECT_EQ(err, GPGME_No_Error);
        ASSERT_NE(sigs, nullptr);
        EXPECT_EQ(sigs->status, SIG_STATUS_GOOD);
        EXPECT_EQ(sigs->trust, 5);
        EXPECT_EQ(std::string(signature_text_attr(sigs, SIG_ATTR_USERID)), "Alice Test <alice@example.org>");
        EXPECT_EQ(sigs->keyid.size(), 40u);  // the fingerprint from VALIDSIG
        ASSERT_NE(signature_key(sigs), nullptr);
        EXPECT_EQ(signature_key(sigs)->keys[0].fpr, sigs->keyid);
        EXPECT_GT(signature_number_attr(sigs, SIG_ATTR_CREATED), 1000000000u);
        EXPECT_EQ(signature_number_attr(sigs, SIG_ATTR_COUNT), 1u);
        signature_release(sigs);
    }
}

TEST_F(Crypto, SignPassphraseWrongThenRightAndGivingUp) {
    sign_as("alice@example.org");
    ask({"wrong", "alice-pass"});
    engine_data* out = keep(empty_data());
    EXPECT_EQ(op_sign(ctx, keep(data_of("x")), out, SIGN_CLEAR), GPGME_No_Error);
    ASSERT_EQ(asker.asked.size(), 2u);
    EXPECT_EQ(asker.asked[1].rfind("TRY_AGAIN\n", 0), 0u);

    ask({});  // the user cancels
    EXPECT_NE(op_sign(ctx, keep(data_of("x")), keep(empty_data()), SIGN_CLEAR), GPGME_No_Error);
    ask({"wrong", "wrong", "wrong"});
    EXPECT_EQ(op_sign(ctx, keep(data_of("x")), keep(empty_data()), SIGN_CLEAR), GPGME_Bad_Passphrase);
}

TEST_F(Crypto, SignRefusals) {
    EXPECT_EQ(op_sign(ctx, keep(data_of("x")), keep(empty_data()), 3), GPGME_Invalid_Value);
    EXPECT_EQ(op_sign(ctx, keep(empty_data()), keep(empty_data()), SIGN_NORMAL), GPGME_No_Data);
    EXPECT_EQ(op_sign(ctx, keep(data_of("x")), keep(data_of("used")), SIGN_NORMAL), GPGME_Invalid_Value);
    EXPECT_FALSE(ctx->pending);
    // A signer whose secret key is missing.
    engine_key* stranger = key_from_keyid("0123456789ABCDEF");
    signers_add(ctx, stranger);
    key_release(stranger);
    ctx_set_passphrase(ctx, "any");
    EXPECT_NE(op_sign(ctx, keep(data_of("x")), keep(empty_data()), SIGN_NORMAL), GPGME_No_Error);
}

TEST_F(Crypto, EncryptDecryptDataAndItsFailures) {
    recipient_list* bob = to({"bob@example.org"});
    ctx_set_option(ctx, CTX_OPT_ARMOR, 1);
    engine_data* out = keep(empty_data());
    ASSERT_EQ(op_encrypt(ctx, bob, keep(data_of("for bob\n")), out), GPGME_No_Error);
    EXPECT_EQ(decrypted(text_of(out)), "for bob\n");

    recipient_list* nobody = to({"nobody@example.org"});
    EXPECT_EQ(op_encrypt(ctx, nobody, keep(data_of("x")), keep(empty_data())), GPGME_Inv_Recipients);
    const auto* r = static_cast<const encrypt_result*>(ctx->result);
    ASSERT_EQ(r->rejected.size(), 1u);
    EXPECT_EQ(r->rejected[0], std::make_pair(1, std::string(" nobody@example.org")));
    EXPECT_EQ(op_encrypt(ctx, nullptr, keep(data_of("x")), keep(empty_data())), GPGME_No_Recipients);
    recipients_release(bob);
    recipients_release(nobody);
}

TEST_F(Crypto, DecryptPassphraseMissingKeyAndTampering) {
    recipient_list* alice = to({"alice@example.org"});
    engine_data* cipher = keep(empty_data());
    ASSERT_EQ(op_encrypt(ctx, alice, keep(data_of(std::string(5000, 'p'))), cipher), GPGME_No_Error);
    const std::string message = text_of(cipher);

    engine_ctx* d = nullptr;
    ctx_new(&d);
    ctx_set_passphrase_handler(d, Asker::answer, &asker);
    asker.answers = {"wrong", "alice-pass"};
    engine_data* out = keep(empty_data());
    ASSERT_EQ(op_decrypt(d, keep(data_of(message)), out), GPGME_No_Error);
    EXPECT_EQ(text_of(out), std::string(5000, 'p'));
    EXPECT_EQ(asker.asked.size(), 2u);

    asker.answers = {"wrong", "wrong", "wrong"};
    asker.next = 0;
    EXPECT_EQ(op_decrypt(d, keep(data_of(message)), keep(empty_data())), GPGME_Bad_Passphrase);

    std::string tampered = message;
    tampered[tampered.size() - 30] ^= 0x55;
    asker.answers = {"alice-pass"};
    asker.next = 0;
    engine_data* garbled = keep(empty_data());
    EXPECT_EQ(op_decrypt(d, keep(data_of(tampered)), garbled), GPGME_Decryption_Failed);
    ctx_release(d);

    ASSERT_EQ(delete_by_keyid(keyid_of("alice@example.org").c_str(), 1), GPGME_No_Error);
    engine_error err;
    decrypted(message, &err);
    EXPECT_EQ(err, GPGME_No_Seckey);
    recipients_release(alice);
}

TEST_F(Crypto, SymmetricDataWithAFixedPassphrase) {
    ctx_set_passphrase(ctx, "sym-pass");
    ctx_set_option(ctx, CTX_OPT_CIPHER, 6);
    ctx_set_option(ctx, CTX_OPT_ARMOR, 1);
    engine_data* out = keep(empty_data());
    ASSERT_EQ(op_symmetric(ctx, keep(data_of("shared secret")), out), GPGME_No_Error);
    engine_ctx* d = nullptr;
    ctx_new(&d);
    ctx_set_passphrase(d, "sym-pass");
    engine_data* plain = keep(empty_data());
    EXPECT_EQ(op_decrypt(d, keep(data_of(text_of(out))), plain), GPGME_No_Error);
    EXPECT_EQ(text_of(plain), "shared secret");
    ctx_set_passphrase(d, "other");
    EXPECT_EQ(op_decrypt(d, keep(data_of(text_of(out))), keep(empty_data())), GPGME_Decryption_Failed);
    ctx_release(d);
}

TEST_F(Crypto, SignAndEncryptData) {
    sign_as("alice@example.org");
    ctx_set_passphrase(ctx, "alice-pass");
    recipient_list* bob = to({"bob@example.org"});
    engine_data* out = keep(empty_data());
    ASSERT_EQ(op_sign_encrypt(ctx, bob, keep(data_of("both")), out), GPGME_No_Error);
    engine_ctx* d = nullptr;
    ctx_new(&d);
    engine_data* plain = keep(empty_data());
    ASSERT_EQ(op_decrypt(d, keep(data_of(text_of(out))), plain), GPGME_No_Error);
    EXPECT_EQ(text_of(plain), "both");
    engine_signature* sigs = nullptr;
    ASSERT_EQ(op_decrypt_result_signatures(d, &sigs), GPGME_No_Error);
    ASSERT_NE(sigs, nullptr);
    EXPECT_EQ(sigs->status, SIG_STATUS_GOOD);
    signature_release(sigs);
    ctx_release(d);
    EXPECT_EQ(op_sign_encrypt(ctx, bob, keep(data_of("x")), keep(data_of("used"))), GPGME_No_Data);
    recipients_release(bob);
}

TEST_F(Crypto, TemporaryFilesCarryTheDataAndAreDestroyed) {
    ctx_set_option(ctx, CTX_OPT_TEMPFILES, 1);
    recipient_list* bob = to({"bob@example.org"});
    const std::string binary("bin\0ary\n", 8);
    engine_data* out = keep(empty_data());
    ASSERT_EQ(op_encrypt(ctx, bob, keep(data_of(binary)), out), GPGME_No_Error);
    EXPECT_FALSE(testsupport::file_exists(temp_file_name(true)));
    EXPECT_FALSE(testsupport::file_exists(temp_file_name(false)));
    EXPECT_EQ(decrypted(text_of(out)), binary);
    // A failed run destroys them as well.
    recipient_list* nobody = to({"nobody@example.org"});
    EXPECT_NE(op_encrypt(ctx, nobody, keep(data_of(binary)), keep(empty_data())), GPGME_No_Error);
    EXPECT_FALSE(testsupport::file_exists(temp_file_name(true)));
    recipients_release(bob);
    recipients_release(nobody);
}

class CryptoFiles : public Crypto {
protected:
    void SetUp() override {
        Crypto::SetUp();
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(old_cwd), 0);
        Crypto::TearDown();
    }
    char old_cwd[4096];
    TempDir dir;
};

TEST_F(CryptoFiles, HostileNamesEncryptDecryptAndVerify) {
    recipient_list* bob = to({"bob@example.org"});
    sign_as("bob@example.org");
    for (const std::string name : {"two words.txt", "\"quoted\".txt", "-dash.txt", "中文 文件.txt"}) {
        write_file(name, "content of " + name);
        const char* names[] = {name.c_str()};
        ASSERT_EQ(op_encrypt_files(ctx, bob, names, 1, nullptr), GPGME_No_Error) << name;
        ASSERT_TRUE(testsupport::file_exists(name + ".gpg")) << name;
        unlink(name.c_str());
        const std::string encrypted = name + ".gpg";
        const char* enc[] = {encrypted.c_str()};
        ASSERT_EQ(op_decrypt_files(ctx, enc, 1, name.c_str()), GPGME_No_Error) << name;
        EXPECT_EQ(read_file(name), "content of " + name);

        ASSERT_EQ(op_sign_file(ctx, SIGN_DETACH, name.c_str(), ""), GPGME_No_Error) << name;
        engine_signature* sigs = nullptr;
        ASSERT_EQ(op_verify_file(ctx, VERIFY_DETACHED, (name + ".sig").c_str(), name.c_str(), &sigs), GPGME_No_Error);
        ASSERT_NE(sigs, nullptr);
        EXPECT_EQ(sigs->status, SIG_STATUS_GOOD) << name;
        signature_release(sigs);
    }
    recipients_release(bob);
}

TEST_F(CryptoFiles, EncryptFilesNamingAndSeveralFiles) {
    recipient_list* bob = to({"bob@example.org"});
    write_file("a.txt", "A");
    write_file("b.txt", "B");
    const char* one[] = {"a.txt"};
    ASSERT_EQ(op_encrypt_files(ctx, bob, one, 1, "chosen.out"), GPGME_No_Error);
    EXPECT_TRUE(testsupport::file_exists("chosen.out"));
    const char* two[] = {"a.txt", "b.txt"};
    ctx_set_option(ctx, CTX_OPT_ARMOR, 1);
    ASSERT_EQ(op_encrypt_files(ctx, bob, two, 2, "ignored.out"), GPGME_No_Error);
    EXPECT_TRUE(testsupport::file_exists("a.txt.asc"));
    EXPECT_TRUE(testsupport::file_exists("b.txt.asc"));
    EXPECT_FALSE(testsupport::file_exists("ignored.out"));
    const auto* r = static_cast<const encrypt_result*>(ctx->result);
    EXPECT_EQ(r->files_started, 2);
    EXPECT_EQ(r->files_done, 2);
    recipients_release(bob);
}

TEST_F(CryptoFiles, SymmetricFilesNeedTheFixedPassphrase) {
    write_file("s.txt", "symmetric file");
    const char* names[] = {"s.txt"};
    EXPECT_EQ(op_encrypt_files(ctx, nullptr, names, 1, nullptr), GPGME_General_Error);
    EXPECT_FALSE(ctx->pending);
    ctx_set_passphrase(ctx, "file-pass");
    ASSERT_EQ(op_encrypt_files(ctx, nullptr, names, 1, nullptr), GPGME_No_Error);
    unlink("s.txt");
    const char* enc[] = {"s.txt.gpg"};
    ASSERT_EQ(op_decrypt_files(ctx, enc, 1, "s.out"), GPGME_No_Error);
    EXPECT_EQ(read_file("s.out"), "symmetric file");
}

TEST_F(Crypto, UntrustedRecipientNeedsAlwaysTrust) {
    // A key made elsewhere has no owner trust here.
    const std::string carol = testsupport::foreign_public_key("Carol Test", "carol@example.org");
    testsupport::EngineRun import;
    import.begin();
    import.words({"--homedir", engine_home_dir().c_str(), "--import"});
    import.input(carol);
    ASSERT_EQ(import.run(), GPGME_No_Error);
    ASSERT_EQ(import.exit_code(), 0);
    recipient_list* list = to({"carol@example.org"});
    EXPECT_EQ(op_encrypt(ctx, list, keep(data_of("x")), keep(empty_data())), GPGME_Inv_Recipients);
    ctx_set_option(ctx, CTX_OPT_ALWAYS_TRUST, 1);
    EXPECT_EQ(op_encrypt(ctx, list, keep(data_of("x")), keep(empty_data())), GPGME_No_Error);
    recipients_release(list);
}

TEST_F(CryptoFiles, SignEncryptFileAndClearSignFile) {
    sign_as("alice@example.org");
    ctx_set_passphrase(ctx, "alice-pass");
    recipient_list* bob = to({"bob@example.org"});
    write_file("m.txt", "signed and sealed\n");
    ASSERT_EQ(op_sign_encrypt_file(ctx, bob, "m.txt", "m.gpg"), GPGME_No_Error);
    EXPECT_EQ(op_sign_encrypt_file(ctx, nullptr, "m.txt", "m2.gpg"), GPGME_No_Recipients);
    const char* enc[] = {"m.gpg"};
    engine_ctx* d = nullptr;
    ctx_new(&d);
    ASSERT_EQ(op_decrypt_files(d, enc, 1, "m.out"), GPGME_No_Error);
    EXPECT_EQ(read_file("m.out"), "signed and sealed\n");
    ctx_release(d);

    ASSERT_EQ(op_sign_file(ctx, SIGN_CLEAR, "m.txt", "m.asc"), GPGME_No_Error);
    engine_signature* sigs = nullptr;
    ASSERT_EQ(op_verify_file(ctx, VERIFY_NORMAL, "m.asc", nullptr, &sigs), GPGME_No_Error);
    ASSERT_NE(sigs, nullptr);
    EXPECT_EQ(sigs->status, SIG_STATUS_GOOD);
    EXPECT_EQ(sigs->file_name, "");
    signature_release(sigs);

    // A bad signature: the signed text was changed.
    std::string text = read_file("m.asc");
    text.replace(text.find("sealed"), 6, "broken");
    write_file("bad.asc", text);
    ASSERT_EQ(op_verify_file(ctx, VERIFY_NORMAL, "bad.asc", nullptr, &sigs), GPGME_No_Error);
    ASSERT_NE(sigs, nullptr);
    EXPECT_EQ(sigs->status, SIG_STATUS_BAD);
    signature_release(sigs);
    recipients_release(bob);
}

TEST_F(CryptoFiles, RecipientsOfAMessageFile) {
    recipient_list* bob = to({"bob@example.org"});
    write_file("-r.txt", "x");
    const char* names[] = {"-r.txt"};
    ASSERT_EQ(op_encrypt_files(ctx, bob, names, 1, "-r.gpg"), GPGME_No_Error);
    recipient_list* found = nullptr;
    ASSERT_EQ(op_list_recipients(nullptr, "-r.gpg", &found), GPGME_No_Error);
    ASSERT_EQ(recipients_count(found), 1);
    engine_key* key = key_of("bob@example.org");
    EXPECT_EQ(std::string(recipients_get(found, 0)).substr(1), key->keys[1].keyid);
    key_release(key);
    recipients_release(found);
    recipients_release(bob);
}

TEST_F(CryptoFiles, FullDiskEncryptionFailsAndLeavesNoOutput) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string small = dir.file("small");
    mkdir(small.c_str(), 0700);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount tmpfs";
    std::string big(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
    write_file("big.bin", big);
    recipient_list* bob = to({"bob@example.org"});
    const char* names[] = {"big.bin"};
    const std::string target = small + "/big.gpg";
    ctx_set_option(ctx, CTX_OPT_NO_COMPRESS, 1);
    EXPECT_NE(op_encrypt_files(ctx, bob, names, 1, target.c_str()), GPGME_No_Error);
    EXPECT_FALSE(testsupport::file_exists(target));
    umount(small.c_str());
    recipients_release(bob);
}

TEST_F(Crypto, RecipientsOfAMessage) {
    recipient_list* both = to({"alice@example.org", "bob@example.org"});
    engine_data* cipher = keep(empty_data());
    ctx_set_option(ctx, CTX_OPT_ARMOR, 1);
    ASSERT_EQ(op_encrypt(ctx, both, keep(data_of("x")), cipher), GPGME_No_Error);
    recipient_list* found = nullptr;
    ASSERT_EQ(op_list_recipients(cipher, nullptr, &found), GPGME_No_Error);
    ASSERT_EQ(recipients_count(found), 2);
    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        const std::string name = recipients_get(found, i);
        ASSERT_EQ(name.size(), 17u);
        EXPECT_EQ(name[0], 1);  // RSA
        ids.push_back(name.substr(1));
    }
    engine_key* alice = key_of("alice@example.org");
    engine_key* bob = key_of("bob@example.org");
    // Messages name the encryption subkeys.
    for (const engine_key* k : {alice, bob})
        EXPECT_NE(std::find(ids.begin(), ids.end(), k->keys[1].keyid), ids.end());
    key_release(alice);
    key_release(bob);
    recipients_release(found);
    EXPECT_FALSE(testsupport::file_exists(temp_file_name(true)));
    EXPECT_EQ(op_list_recipients(cipher, "also.gpg", &found), GPGME_Invalid_Mode);
    EXPECT_EQ(op_list_recipients(nullptr, nullptr, &found), GPGME_Invalid_Mode);
    recipients_release(both);
}

TEST_F(Crypto, BadDetachedSignatureGetsItsTimeFromThePacketListing) {
    sign_as("alice@example.org");
    ctx_set_passphrase(ctx, "alice-pass");
    engine_data* detached = keep(empty_data());
    ASSERT_EQ(op_sign(ctx, keep(data_of("original")), detached, SIGN_DETACH), GPGME_No_Error);
    const std::string changed = "changed";
    engine_error err;
    engine_signature* sigs = verified(text_of(detached), &changed, &err);
    ASSERT_NE(sigs, nullptr);
    EXPECT_EQ(sigs->status, SIG_STATUS_BAD);
    EXPECT_GT(sigs->created, 1000000000);
    signature_release(sigs);
}

TEST_F(Crypto, SignersAreFoundInTheKeyCacheByTheirKeyId) {
    sign_as("bob@example.org");
    engine_data* signed_data = keep(empty_data());
    ASSERT_EQ(op_sign(ctx, keep(data_of("cached")), signed_data, SIGN_NORMAL), GPGME_No_Error);
    key_cache* cache = nullptr;
    ASSERT_EQ(key_cache_new(&cache), GPGME_No_Error);
    ASSERT_EQ(key_cache_fill(cache, "", 0), GPGME_No_Error);
    engine_ctx* v = nullptr;
    ctx_new(&v);
    ctx_set_keycache(v, cache);
    engine_signature* sigs = nullptr;
    ASSERT_EQ(op_verify(v, signed_data, nullptr, &sigs), GPGME_No_Error);
    ASSERT_NE(sigs, nullptr);
    engine_key* bob = nullptr;
    ASSERT_EQ(key_cache_find_keyid(cache, sigs->keyid.c_str(), 0, &bob), GPGME_No_Error);
    EXPECT_EQ(signature_key(sigs), bob);  // the cache's own key object
    signature_release(sigs);
    ctx_release(v);
    key_cache_release(cache);
}

TEST_F(Crypto, VerifyWithoutThePublicKeyOrTheData) {
    sign_as("alice@example.org");
    ctx_set_passphrase(ctx, "alice-pass");
    ctx_set_option(ctx, CTX_OPT_ARMOR, 1);
    engine_data* detached = keep(empty_data());
    ASSERT_EQ(op_sign(ctx, keep(data_of("data")), detached, SIGN_DETACH), GPGME_No_Error);
    // Without its data a detached signature verifies nothing.
    engine_error err;
    engine_signature* sigs = verified(text_of(detached), nullptr, &err);
    EXPECT_TRUE(sigs == nullptr || sigs->status != SIG_STATUS_GOOD);
    signature_release(sigs);
    // Without alice's public key the signer is unknown.
    ASSERT_EQ(delete_by_keyid(keyid_of("alice@example.org").c_str(), 1), GPGME_No_Error);
    const std::string data = "data";
    sigs = verified(text_of(detached), &data, &err);
    ASSERT_NE(sigs, nullptr);
    EXPECT_EQ(sigs->status, SIG_STATUS_NO_PUBKEY);
    EXPECT_EQ(signature_key(sigs), nullptr);
    signature_release(sigs);
}
