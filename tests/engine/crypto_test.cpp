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
#include <thread>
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
#include "rich_keys.h"
#include "test_support.h"
#include "textops.h"
#include "util.h"
#include "verify.h"

using testsupport::TempDir;
using testsupport::TestAppDir;
using testsupport::read_file;
using testsupport::write_file;
using testsupport::data_of;
using testsupport::empty_data;
using testsupport::text_of;

namespace {

// Builds a recipient list from the given names in order. The caller owns the list and must pass it
// to recipients_release.
recipient_list* to(std::initializer_list<const char*> names) {
    recipient_list* list = nullptr;
    recipients_new(&list);
    for (const char* n : names) recipients_add(list, n);
    return list;
}

// Looks up a listed key by e-mail; a nonzero secret asks for the secret key. The caller releases
// the result.
engine_key* key_of(const char* email, int secret = 0) { return testsupport::listed_key(email, secret); }

// Copies the id of the first entry in keys before releasing the key, so the string outlives it. An
// unknown address gives an empty string.
std::string keyid_of(const char* email) {
    engine_key* k = key_of(email);
    std::string id = k ? k->keys[0].keyid : "";
    key_release(k);
    return id;
}

// Answers passphrase prompts from a list; records what it was asked.
struct Asker {
    // Answers handed out in order; next is the index of the next one.
    std::vector<std::string> answers;
    size_t next = 0;
    // The description of every prompt that was answered or refused, kept across calls so a test
    // can count prompts and check their text.
    std::vector<std::string> asked;
    // A null description is neither recorded nor answered. Once the answers run out, null is
    // returned; the tests treat that as the user cancelling.
    static const char* answer(void* v, const char* description, passphrase_state*) {
        auto* a = static_cast<Asker*>(v);
        if (!description) return nullptr;
        a->asked.emplace_back(description);
        return a->next < a->answers.size() ? a->answers[a->next++].c_str() : nullptr;
    }
};

// Each test gets a fresh context. Data handed to keep lives until TearDown, so assertions can stop
// a test early without leaking it.
class Crypto : public ::testing::Test {
protected:
    void SetUp() override { ctx_new(&ctx); }
    // The context is released before the kept data, so the data outlives any use the context could
    // still make of it.
    void TearDown() override {
        ctx_release(ctx);
        for (engine_data* d : owned) data_release(d);
    }
    // Takes ownership of d for release in TearDown and returns it, so a call can wrap an argument
    // inline.
    engine_data* keep(engine_data* d) {
        owned.push_back(d);
        return d;
    }
    // Replaces the signer list with the secret key of the given address. The context holds its own
    // reference once signers_add returns, so the local reference is released.
    void sign_as(const char* email) {
        signers_clear(ctx);
        engine_key* k = key_of(email, 1);
        ASSERT_NE(k, nullptr);
        signers_add(ctx, k);
        key_release(k);
    }
    // Installs the answers and resets next to 0 but leaves asked as it is, so prompts recorded
    // earlier stay counted.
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
        // Runs in a context of its own with no handler and no passphrase, so only a key that needs
        // no passphrase can decrypt. The output text is returned even when decryption fails; err
        // carries the result.
        const engine_error e = op_decrypt(d, in, out);
        if (err) *err = e;
        std::string text = text_of(out);
        data_release(in);
        data_release(out);
        ctx_release(d);
        return text;
    }
    // Verifies in a separate context. A null detached_text verifies signed_data as a whole
    // message. The caller owns the returned signature list.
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
    // Created in SetUp and released in TearDown.
    engine_ctx* ctx = nullptr;
    Asker asker;
    // Data objects released in TearDown; see keep.
    std::vector<engine_data*> owned;
    TestAppDir app;
};

}  // namespace

// Signs one message in the normal, detached and clear modes. Each result must begin with its
// expected header and verify as a good signature by alice, with the key, fingerprint, creation
// time and count filled in.
TEST_F(Crypto, SignEveryModeThenVerify) {
    sign_as("alice@example.org");
    // Three answers, one for each of the three signing calls in the loop.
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
        // Armor is switched per case; the clear-signed case turns it off and still expects its own
        // text header.
        ctx_set_option(ctx, CTX_OPT_ARMOR, c.armor);
        engine_data* out = keep(empty_data());
        ASSERT_EQ(op_sign(ctx, keep(data_of(message)), out, c.mode), GPGME_No_Error) << c.mode;
        // rfind with a start position of 0 only matches at the beginning, so this is a starts-with
        // check.
        EXPECT_EQ(text_of(out).rfind(c.starts, 0), 0u) << c.mode;
        engine_error err;
        // Only the detached signature needs the message handed in beside it.
        engine_signature* sigs = verified(text_of(out), c.mode == SIGN_DETACH ? &message : nullptr, &err);
        EXPECT_EQ(err, GPGME_No_Error);
        ASSERT_NE(sigs, nullptr);
        EXPECT_EQ(sigs->status, SIG_STATUS_GOOD);
        // The signer's own key here carries trust value 5.
        EXPECT_EQ(sigs->trust, 5);
        EXPECT_EQ(std::string(signature_text_attr(sigs, SIG_ATTR_USERID)), "Alice Test <alice@example.org>");
        EXPECT_EQ(sigs->keyid.size(), 40u);  // the fingerprint from VALIDSIG
        ASSERT_NE(signature_key(sigs), nullptr);
        EXPECT_EQ(signature_key(sigs)->keys[0].fpr, sigs->keyid);
        // A creation time above this bound shows a real time was parsed rather than left at zero.
        EXPECT_GT(signature_number_attr(sigs, SIG_ATTR_CREATED), 1000000000u);
        EXPECT_EQ(signature_number_attr(sigs, SIG_ATTR_COUNT), 1u);
        signature_release(sigs);
    }
}

// A wrong answer is followed by a second prompt whose description starts with TRY_AGAIN; the right
// answer then lets signing finish.
TEST_F(Crypto, SignPassphraseWrongThenRightAndGivingUp) {
    sign_as("alice@example.org");
    ask({"wrong", "alice-pass"});
    engine_data* out = keep(empty_data());
    EXPECT_EQ(op_sign(ctx, keep(data_of("x")), out, SIGN_CLEAR), GPGME_No_Error);
    ASSERT_EQ(asker.asked.size(), 2u);
    EXPECT_EQ(asker.asked[1].rfind("TRY_AGAIN\n", 0), 0u);

    ask({});  // the user cancels
    EXPECT_NE(op_sign(ctx, keep(data_of("x")), keep(empty_data()), SIGN_CLEAR), GPGME_No_Error);
    // Three wrong answers in a row end in Bad_Passphrase, unlike a cancel, which gives some other
    // failure.
    ask({"wrong", "wrong", "wrong"});
    EXPECT_EQ(op_sign(ctx, keep(data_of("x")), keep(empty_data()), SIGN_CLEAR), GPGME_Bad_Passphrase);
}

TEST_F(Crypto, SignRefusals) {
    // The number 3 is not accepted as a sign mode.
    EXPECT_EQ(op_sign(ctx, keep(data_of("x")), keep(empty_data()), 3), GPGME_Invalid_Value);
    // Input with no bytes gives No_Data.
    EXPECT_EQ(op_sign(ctx, keep(empty_data()), keep(empty_data()), SIGN_NORMAL), GPGME_No_Data);
    // Output that already holds data is refused rather than appended to.
    EXPECT_EQ(op_sign(ctx, keep(data_of("x")), keep(data_of("used")), SIGN_NORMAL), GPGME_Invalid_Value);
    // None of these refusals leaves an operation pending on the context.
    EXPECT_FALSE(ctx->pending);
    // A signer whose secret key is missing.
    engine_key* stranger = key_from_keyid("0123456789ABCDEF");
    // This key has only an id and no secret key in the keyring, so signing must fail.
    signers_add(ctx, stranger);
    key_release(stranger);
    // A fixed passphrase avoids any prompt, so the failure can only come from the missing secret
    // key.
    ctx_set_passphrase(ctx, "any");
    EXPECT_NE(op_sign(ctx, keep(data_of("x")), keep(empty_data()), SIGN_NORMAL), GPGME_No_Error);
}

TEST_F(Crypto, EncryptDecryptDataAndItsFailures) {
    recipient_list* bob = to({"bob@example.org"});
    ctx_set_option(ctx, CTX_OPT_ARMOR, 1);
    engine_data* out = keep(empty_data());
    // Bob's key needs no passphrase, so decrypted can read the message back.
    ASSERT_EQ(op_encrypt(ctx, bob, keep(data_of("for bob\n")), out), GPGME_No_Error);
    EXPECT_EQ(decrypted(text_of(out)), "for bob\n");

    recipient_list* nobody = to({"nobody@example.org"});
    EXPECT_EQ(op_encrypt(ctx, nobody, keep(data_of("x")), keep(empty_data())), GPGME_Inv_Recipients);
    // After a failed op_encrypt, the context's result holds the rejected recipients.
    const auto* r = static_cast<const encrypt_result*>(ctx->result);
    ASSERT_EQ(r->rejected.size(), 1u);
    // Each rejection is a pair of a number and the name; the name keeps a leading blank.
    EXPECT_EQ(r->rejected[0], std::make_pair(1, std::string(" nobody@example.org")));
    // A null recipient list is refused before any encryption is attempted.
    EXPECT_EQ(op_encrypt(ctx, nullptr, keep(data_of("x")), keep(empty_data())), GPGME_No_Recipients);
    recipients_release(bob);
    recipients_release(nobody);
}

TEST_F(Crypto, DecryptPassphraseMissingKeyAndTampering) {
    recipient_list* alice = to({"alice@example.org"});
    engine_data* cipher = keep(empty_data());
    // Armor is off here, so the message is held as raw bytes in a std::string.
    ASSERT_EQ(op_encrypt(ctx, alice, keep(data_of(std::string(5000, 'p'))), cipher), GPGME_No_Error);
    const std::string message = text_of(cipher);

    engine_ctx* d = nullptr;
    ctx_new(&d);
    ctx_set_passphrase_handler(d, Asker::answer, &asker);
    // The handler on d is called twice: the first answer is wrong, the second is right, as the
    // count of 2 prompts confirms.
    asker.answers = {"wrong", "alice-pass"};
    engine_data* out = keep(empty_data());
    ASSERT_EQ(op_decrypt(d, keep(data_of(message)), out), GPGME_No_Error);
    EXPECT_EQ(text_of(out), std::string(5000, 'p'));
    EXPECT_EQ(asker.asked.size(), 2u);

    asker.answers = {"wrong", "wrong", "wrong"};
    asker.next = 0;
    // Three wrong answers exhaust the attempts and give Bad_Passphrase.
    EXPECT_EQ(op_decrypt(d, keep(data_of(message)), keep(empty_data())), GPGME_Bad_Passphrase);

    std::string tampered = message;
    // XOR with 0x55 changes the byte 30 from the end, inside the encrypted body, and the right
    // passphrase then still gives Decryption_Failed.
    tampered[tampered.size() - 30] ^= 0x55;
    asker.answers = {"alice-pass"};
    asker.next = 0;
    engine_data* garbled = keep(empty_data());
    EXPECT_EQ(op_decrypt(d, keep(data_of(tampered)), garbled), GPGME_Decryption_Failed);
    ctx_release(d);

    // Once alice's key is deleted, the message can only fail with No_Seckey.
    ASSERT_EQ(delete_by_keyid(keyid_of("alice@example.org").c_str(), 1), GPGME_No_Error);
    engine_error err;
    decrypted(message, &err);
    EXPECT_EQ(err, GPGME_No_Seckey);
    recipients_release(alice);
}

TEST_F(Crypto, SymmetricDataWithAFixedPassphrase) {
    ctx_set_passphrase(ctx, "sym-pass");
    // The cipher option is set to 6 for this symmetric run.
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
    // With the wrong passphrase, symmetric decryption reports Decryption_Failed, not
    // Bad_Passphrase.
    ctx_set_passphrase(d, "other");
    EXPECT_EQ(op_decrypt(d, keep(data_of(text_of(out))), keep(empty_data())), GPGME_Decryption_Failed);
    ctx_release(d);
}

TEST_F(Crypto, SignAndEncryptData) {
    sign_as("alice@example.org");
    ctx_set_passphrase(ctx, "alice-pass");
    recipient_list* bob = to({"bob@example.org"});
    engine_data* out = keep(empty_data());
    // Alice signs with a fixed passphrase while bob is the recipient, so the fresh context d can
    // decrypt without any prompt.
    ASSERT_EQ(op_sign_encrypt(ctx, bob, keep(data_of("both")), out), GPGME_No_Error);
    engine_ctx* d = nullptr;
    ctx_new(&d);
    engine_data* plain = keep(empty_data());
    ASSERT_EQ(op_decrypt(d, keep(data_of(text_of(out))), plain), GPGME_No_Error);
    EXPECT_EQ(text_of(plain), "both");
    engine_signature* sigs = nullptr;
    // The signatures found during decryption are read back from the decrypting context.
    ASSERT_EQ(op_decrypt_result_signatures(d, &sigs), GPGME_No_Error);
    ASSERT_NE(sigs, nullptr);
    EXPECT_EQ(sigs->status, SIG_STATUS_GOOD);
    // The same record a verification builds: no leading blank, the signer's key.
    EXPECT_EQ(sigs->uid, "Alice Test <alice@example.org>");
    ASSERT_NE(signature_key(sigs), nullptr);
    EXPECT_EQ(signature_key(sigs)->keys[0].fpr, sigs->keyid);
    signature_release(sigs);
    ctx_release(d);
    // Output that already holds data gives No_Data here, whereas op_sign gives Invalid_Value for
    // the same case.
    EXPECT_EQ(op_sign_encrypt(ctx, bob, keep(data_of("x")), keep(data_of("used"))), GPGME_No_Data);
    recipients_release(bob);
}

TEST_F(Crypto, TemporaryFilesCarryTheDataAndAreDestroyed) {
    // With the temporary-files option set, the data passes through files in temp_folder.
    ctx_set_option(ctx, CTX_OPT_TEMPFILES, 1);
    recipient_list* bob = to({"bob@example.org"});
    // The length argument keeps the embedded NUL byte, so all 8 bytes are encrypted.
    const std::string binary("bin\0ary\n", 8);
    engine_data* out = keep(empty_data());
    ASSERT_EQ(op_encrypt(ctx, bob, keep(data_of(binary)), out), GPGME_No_Error);
    // The temporary files are gone after a successful run.
    EXPECT_TRUE(testsupport::files_in(temp_folder()).empty());
    EXPECT_EQ(decrypted(text_of(out)), binary);
    // A failed run destroys them as well.
    recipient_list* nobody = to({"nobody@example.org"});
    EXPECT_NE(op_encrypt(ctx, nobody, keep(data_of(binary)), keep(empty_data())), GPGME_No_Error);
    EXPECT_TRUE(testsupport::files_in(temp_folder()).empty());
    recipients_release(bob);
    recipients_release(nobody);
}

// Runs every test inside the fixture's temporary directory, so the relative file names the tests
// use are created there.
class CryptoFiles : public Crypto {
protected:
    void SetUp() override {
        Crypto::SetUp();
        // Fails setup if the current directory's path does not fit in old_cwd.
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override {
        // The old directory is restored before the base teardown runs.
        EXPECT_EQ(chdir(old_cwd), 0);
        Crypto::TearDown();
    }
    char old_cwd[4096];
    TempDir dir;
};

TEST_F(CryptoFiles, HostileNamesEncryptDecryptAndVerify) {
    recipient_list* bob = to({"bob@example.org"});
    sign_as("bob@example.org");
    // Names with a blank, quotes, a leading dash and non-ASCII characters, each taken through
    // encryption, decryption, detached signing and verification.
    for (const std::string name : {"two words.txt", "\"quoted\".txt", "-dash.txt", "中文 文件.txt"}) {
        write_file(name, "content of " + name);
        const char* names[] = {name.c_str()};
        // A null output name writes name plus .gpg beside the input, because armor is off.
        ASSERT_EQ(op_encrypt_files(ctx, bob, names, 1, nullptr), GPGME_No_Error) << name;
        ASSERT_TRUE(testsupport::file_exists(name + ".gpg")) << name;
        unlink(name.c_str());
        const std::string encrypted = name + ".gpg";
        const char* enc[] = {encrypted.c_str()};
        // The original is unlinked first, so reading it back proves decryption wrote it.
        ASSERT_EQ(op_decrypt_files(ctx, enc, 1, name.c_str()), GPGME_No_Error) << name;
        EXPECT_EQ(read_file(name), "content of " + name);

        // An empty output name produces name plus .sig, which the verification below reads.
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
    // With one input, the given output name is used as it stands.
    ASSERT_EQ(op_encrypt_files(ctx, bob, one, 1, "chosen.out"), GPGME_No_Error);
    EXPECT_TRUE(testsupport::file_exists("chosen.out"));
    const char* two[] = {"a.txt", "b.txt"};
    ctx_set_option(ctx, CTX_OPT_ARMOR, 1);
    // With two inputs, each output is named after its input, .asc while armor is on, and the
    // output name passed in is not used.
    ASSERT_EQ(op_encrypt_files(ctx, bob, two, 2, "ignored.out"), GPGME_No_Error);
    EXPECT_TRUE(testsupport::file_exists("a.txt.asc"));
    EXPECT_TRUE(testsupport::file_exists("b.txt.asc"));
    EXPECT_FALSE(testsupport::file_exists("ignored.out"));
    EXPECT_EQ(decrypted(read_file("b.txt.asc")), "B");
    recipients_release(bob);
}

TEST_F(CryptoFiles, SymmetricFilesNeedTheFixedPassphrase) {
    write_file("s.txt", "symmetric file");
    const char* names[] = {"s.txt"};
    // With no recipients and no fixed passphrase, file encryption fails with General_Error and
    // leaves nothing pending.
    EXPECT_EQ(op_encrypt_files(ctx, nullptr, names, 1, nullptr), GPGME_General_Error);
    EXPECT_FALSE(ctx->pending);
    ctx_set_passphrase(ctx, "file-pass");
    // A fixed passphrase makes a null recipient list mean symmetric encryption, written to
    // s.txt.gpg.
    ASSERT_EQ(op_encrypt_files(ctx, nullptr, names, 1, nullptr), GPGME_No_Error);
    unlink("s.txt");
    const char* enc[] = {"s.txt.gpg"};
    // The same context still holds file-pass, so decryption needs no prompt.
    ASSERT_EQ(op_decrypt_files(ctx, enc, 1, "s.out"), GPGME_No_Error);
    EXPECT_EQ(read_file("s.out"), "symmetric file");
}

TEST_F(Crypto, UntrustedRecipientNeedsAlwaysTrust) {
    // A key made elsewhere has no owner trust here.
    const std::string carol = testsupport::foreign_public_key("Carol Test", "carol@example.org");
    // The foreign key is imported straight into the engine's home directory, bypassing the
    // library.
    testsupport::EngineRun import;
    import.begin();
    import.words({"--homedir", engine_home_dir().c_str(), "--import"});
    import.input(carol);
    ASSERT_EQ(import.run(), GPGME_No_Error);
    ASSERT_EQ(import.exit_code(), 0);
    recipient_list* list = to({"carol@example.org"});
    // The imported key has no owner trust, so the recipient is rejected until the always-trust
    // option is set.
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
    // Signing and encrypting m.txt as alice for bob, into the file m.gpg.
    ASSERT_EQ(op_sign_encrypt_file(ctx, bob, "m.txt", "m.gpg"), GPGME_No_Error);
    // The file form needs recipients as well.
    EXPECT_EQ(op_sign_encrypt_file(ctx, nullptr, "m.txt", "m2.gpg"), GPGME_No_Recipients);
    const char* enc[] = {"m.gpg"};
    engine_ctx* d = nullptr;
    ctx_new(&d);
    ASSERT_EQ(op_decrypt_files(d, enc, 1, "m.out"), GPGME_No_Error);
    EXPECT_EQ(read_file("m.out"), "signed and sealed\n");
    ctx_release(d);

    ASSERT_EQ(op_sign_file(ctx, SIGN_CLEAR, "m.txt", "m.asc"), GPGME_No_Error);
    engine_signature* sigs = nullptr;
    // A clear-signed file holds its own text, so no data file is passed.
    ASSERT_EQ(op_verify_file(ctx, VERIFY_NORMAL, "m.asc", nullptr, &sigs), GPGME_No_Error);
    ASSERT_NE(sigs, nullptr);
    EXPECT_EQ(sigs->status, SIG_STATUS_GOOD);
    // For a clear-signed file the signature record has an empty file_name.
    EXPECT_EQ(sigs->file_name, "");
    signature_release(sigs);

    // A bad signature: the signed text was changed.
    std::string text = read_file("m.asc");
    // "broken" is as long as "sealed", so only the content of the signed text changes.
    text.replace(text.find("sealed"), 6, "broken");
    write_file("bad.asc", text);
    // A bad signature is a result, not an error: the call succeeds and reports status BAD.
    ASSERT_EQ(op_verify_file(ctx, VERIFY_NORMAL, "bad.asc", nullptr, &sigs), GPGME_No_Error);
    ASSERT_NE(sigs, nullptr);
    EXPECT_EQ(sigs->status, SIG_STATUS_BAD);
    signature_release(sigs);
    recipients_release(bob);
}

TEST_F(CryptoFiles, RecipientsOfAMessageFile) {
    recipient_list* bob = to({"bob@example.org"});
    // A name beginning with "-r" that must still be treated as a file.
    write_file("-r.txt", "x");
    const char* names[] = {"-r.txt"};
    ASSERT_EQ(op_encrypt_files(ctx, bob, names, 1, "-r.gpg"), GPGME_No_Error);
    recipient_list* found = nullptr;
    // A null data object with a file name lists the recipients of that file.
    ASSERT_EQ(op_list_recipients(nullptr, "-r.gpg", &found), GPGME_No_Error);
    ASSERT_EQ(recipients_count(found), 1);
    engine_key* key = key_of("bob@example.org");
    // The first character of each entry is dropped, leaving the key id, which must match bob's
    // second key entry.
    EXPECT_EQ(std::string(recipients_get(found, 0)).substr(1), key->keys[1].keyid);
    key_release(key);
    recipients_release(found);
    recipients_release(bob);
}

TEST_F(CryptoFiles, FullDiskEncryptionFailsAndLeavesNoOutput) {
    // Skipped unless running as root, because mount needs it.
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string small = dir.file("small");
    mkdir(small.c_str(), 0700);
    // The tmpfs is limited to 64k, much smaller than the 1 MiB input.
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount tmpfs";
    std::string big(1 << 20, '\0');
    // Each byte is i * 7919 % 251, so values lie in 0..250 and vary along the buffer.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
    write_file("big.bin", big);
    recipient_list* bob = to({"bob@example.org"});
    const char* names[] = {"big.bin"};
    const std::string target = small + "/big.gpg";
    // Compression is turned off, so the output cannot shrink enough to fit the small file system.
    ctx_set_option(ctx, CTX_OPT_NO_COMPRESS, 1);
    EXPECT_NE(op_encrypt_files(ctx, bob, names, 1, target.c_str()), GPGME_No_Error);
    // The failed run leaves no partial output file.
    EXPECT_FALSE(testsupport::file_exists(target));
    // Decryption too: an existing output stays as it was.
    ASSERT_EQ(op_encrypt_files(ctx, bob, names, 1, "big.gpg"), GPGME_No_Error);
    write_file(small + "/big.out", "old");
    const char* encrypted[] = {"big.gpg"};
    const std::string plain = small + "/big.out";
    // The 1 MiB plaintext cannot fit, so decryption fails and the old big.out keeps its content.
    EXPECT_NE(op_decrypt_files(ctx, encrypted, 1, plain.c_str()), GPGME_No_Error);
    EXPECT_EQ(read_file(plain), "old");
    EXPECT_EQ(testsupport::files_in(small), std::vector<std::string>{"big.out"});
    // The several-files form names its outputs beside its inputs: an
    // existing one stays as it was.
    write_file(small + "/in.bin", big.substr(0, 36 << 10));
    write_file(small + "/in.bin.gpg", "old");
    // The second input is big.out, the 3-byte file written above.
    const std::string several[] = {small + "/in.bin", small + "/big.out"};
    const char* inputs[] = {several[0].c_str(), several[1].c_str()};
    // Encrypting the two inputs fails. The existing in.bin.gpg keeps its content and no output for
    // big.out is left, as the exact listing below shows.
    EXPECT_NE(op_encrypt_files(ctx, bob, inputs, 2, nullptr), GPGME_No_Error);
    EXPECT_EQ(read_file(small + "/in.bin.gpg"), "old");
    EXPECT_EQ(testsupport::files_in(small), (std::vector<std::string>{"big.out", "in.bin", "in.bin.gpg"}));
    // Unmounting at the end removes the tmpfs from the temporary directory.
    umount(small.c_str());
    recipients_release(bob);
}

TEST_F(Crypto, RecipientsOfAMessage) {
    recipient_list* both = to({"alice@example.org", "bob@example.org"});
    engine_data* cipher = keep(empty_data());
    ctx_set_option(ctx, CTX_OPT_ARMOR, 1);
    // Armor is on, so the data form of the message is text.
    ASSERT_EQ(op_encrypt(ctx, both, keep(data_of("x")), cipher), GPGME_No_Error);
    recipient_list* found = nullptr;
    // Passing data and no file name lists the recipients of the data object.
    ASSERT_EQ(op_list_recipients(cipher, nullptr, &found), GPGME_No_Error);
    ASSERT_EQ(recipients_count(found), 2);
    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        const std::string name = recipients_get(found, i);
        // Each entry is 17 characters: one algorithm code followed by a 16-character key id.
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
    // Listing recipients of a data object leaves no temporary files behind.
    EXPECT_TRUE(testsupport::files_in(temp_folder()).empty());
    // Data and a file name together, or neither, give Invalid_Mode.
    EXPECT_EQ(op_list_recipients(cipher, "also.gpg", &found), GPGME_Invalid_Mode);
    EXPECT_EQ(op_list_recipients(nullptr, nullptr, &found), GPGME_Invalid_Mode);
    recipients_release(both);
}

TEST_F(Crypto, RecipientsOfWhatTheEngineCannotReadAreAFailure) {
    // Not a message, and a file that is not there: the engine fails, which
    // is no empty list of recipients.
    recipient_list* found = nullptr;
    // The engine failing is reported as Internal_GPG_Problem, and found is left null instead of
    // being set to an empty list.
    EXPECT_EQ(op_list_recipients(keep(data_of("no message here\n")), nullptr, &found),
              GPGME_Internal_GPG_Problem);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(op_list_recipients(nullptr, "missing.gpg", &found), GPGME_Internal_GPG_Problem);
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(testsupport::files_in(temp_folder()).empty());
}

TEST_F(Crypto, BadDetachedSignatureGetsItsTimeFromThePacketListing) {
    sign_as("alice@example.org");
    ctx_set_passphrase(ctx, "alice-pass");
    engine_data* detached = keep(empty_data());
    // Detached signature over "original", verified below against different text so it comes out
    // BAD.
    ASSERT_EQ(op_sign(ctx, keep(data_of("original")), detached, SIGN_DETACH), GPGME_No_Error);
    const std::string changed = "changed";
    engine_error err;
    engine_signature* sigs = verified(text_of(detached), &changed, &err);
    ASSERT_NE(sigs, nullptr);
    EXPECT_EQ(sigs->status, SIG_STATUS_BAD);
    // Even a bad signature gets a real creation time.
    EXPECT_GT(sigs->created, 1000000000);
    signature_release(sigs);
}

TEST_F(Crypto, SignersAreFoundInTheKeyCacheByTheirKeyId) {
    sign_as("bob@example.org");
    engine_data* signed_data = keep(empty_data());
    ASSERT_EQ(op_sign(ctx, keep(data_of("cached")), signed_data, SIGN_NORMAL), GPGME_No_Error);
    key_cache* cache = nullptr;
    ASSERT_EQ(key_cache_new(&cache), GPGME_No_Error);
    // The cache is filled before verification so the signer can be found in it.
    ASSERT_EQ(key_cache_fill(cache, "", 0), GPGME_No_Error);
    engine_ctx* v = nullptr;
    ctx_new(&v);
    // The verifying context uses the filled cache when looking up signers.
    ctx_set_keycache(v, cache);
    engine_signature* sigs = nullptr;
    ASSERT_EQ(op_verify(v, signed_data, nullptr, &sigs), GPGME_No_Error);
    ASSERT_NE(sigs, nullptr);
    engine_key* bob = nullptr;
    ASSERT_EQ(key_cache_find_keyid(cache, sigs->keyid.c_str(), 0, &bob), GPGME_No_Error);
    // The signature points to the very key object the cache holds, so the pointers compare equal.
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
    // Only a good result counts as a failure here; no signatures or a non-good status both pass.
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

// ---- Verification names exactly its files and never reports an empty success.

TEST_F(CryptoFiles, DetachedSignatureVerifiesTheNamedDataFile) {
    sign_as("bob@example.org");
    write_file("a", "the signed data\n");
    write_file("b.txt", "other data\n");
    // The signature covers "a" as it stands in the working directory.
    ASSERT_EQ(op_sign_file(ctx, SIGN_DETACH, "a", "a.sig"), GPGME_No_Error);
    mkdir("elsewhere", 0700);
    write_file("elsewhere/a", "different again\n");
    // A file named "-" with the same content as "a".
    write_file("-", "the signed data\n");
    struct Case {
        const char* data;
        int status;
    } cases[] = {{"a", SIG_STATUS_GOOD},
                 // The engine would pick "a" beside the signature by itself.
                 {"b.txt", SIG_STATUS_BAD},
                 {"elsewhere/a", SIG_STATUS_BAD},
                 {"-", SIG_STATUS_GOOD}};  // a file of that name
    for (const auto& c : cases) {
        engine_signature* sigs = nullptr;
        // Every case verifies a.sig against exactly the named data file, and an unsigned file
        // reports BAD.
        EXPECT_EQ(op_verify_file(ctx, VERIFY_DETACHED, "a.sig", c.data, &sigs), GPGME_No_Error) << c.data;
        ASSERT_NE(sigs, nullptr) << c.data;
        EXPECT_EQ(sigs->status, c.status) << c.data;
        signature_release(sigs);
    }
    // A missing data file fails at once, with no signature.
    engine_signature* sigs = nullptr;
    // A missing data file fails with File_Error before any signature record is made.
    EXPECT_EQ(op_verify_file(ctx, VERIFY_DETACHED, "a.sig", "missing.txt", &sigs), GPGME_File_Error);
    EXPECT_EQ(sigs, nullptr);
    // So does a folder: it is no data file.
    EXPECT_EQ(op_verify_file(ctx, VERIFY_DETACHED, "a.sig", "elsewhere", &sigs), GPGME_File_Error);
    EXPECT_EQ(sigs, nullptr);
    EXPECT_FALSE(ctx->pending);
}

TEST_F(Crypto, InputWithoutASignatureIsNoSuccess) {
    sign_as("bob@example.org");
    engine_data* signed_data = keep(empty_data());
    // Armor is off here, so the normal signature is binary and the first 20 bytes form only a
    // fragment.
    ASSERT_EQ(op_sign(ctx, keep(data_of(std::string(3000, 's'))), signed_data, SIGN_NORMAL), GPGME_No_Error);
    engine_data* clear = keep(empty_data());
    ASSERT_EQ(op_sign(ctx, keep(data_of("clear words\n")), clear, SIGN_CLEAR), GPGME_No_Error);
    const std::string message = text_of(signed_data), clear_text = text_of(clear);
    const std::string cases[] = {
        "plain words, not OpenPGP\n",
        message.substr(0, 20),                                            // a signed message cut short
        clear_text.substr(0, clear_text.find("-----BEGIN PGP SIGNATURE")),  // clear text without its block
    };
    // Plain text, a cut signed message and clear text without its signature block must each give
    // No_Data and no signatures.
    for (const std::string& input : cases) {
        engine_error err = GPGME_No_Error;
        engine_signature* sigs = verified(input, nullptr, &err);
        EXPECT_EQ(err, GPGME_No_Data) << input;
        EXPECT_EQ(sigs, nullptr);
        signature_release(sigs);
    }
}

TEST_F(Crypto, ExpiredAndRevokedSignaturesHaveRecords) {
    const std::string home = engine_home_dir();
    // A key that expires two seconds after it was made, signing at once.
    ASSERT_EQ(testsupport::run_gpg1(home, {"--batch", "--quick-random", "--gen-key"},
                                    "Key-Type: RSA\nKey-Length: 1024\nName-Real: Eve Expiring\n"
                                    "Name-Email: eve@example.org\nExpire-Date: seconds=2\n%commit\n"),
              0);
    // Bob signs three things: eve signs "e", bob makes a signature that itself expires after 1
    // second, and bob signs "r" while his key is still valid.
    std::string by_expiring, expiring_sig, by_revoked;
    ASSERT_EQ(testsupport::run_gpg1(home, {"--batch", "-u", "eve@example.org", "--sign"}, "e", &by_expiring), 0);
    // The one-second signature expiry is set on this call only.
    ASSERT_EQ(testsupport::run_gpg1(home, {"--batch", "-u", "bob@example.org", "--default-sig-expire", "seconds=1",
                                           "--sign"},
                                    "s", &expiring_sig),
              0);
    ASSERT_EQ(testsupport::run_gpg1(home, {"--batch", "-u", "bob@example.org", "--sign"}, "r", &by_revoked), 0);
    std::string certificate;
    // The answers fed on the command descriptor drive the interactive revocation prompts.
    ASSERT_EQ(testsupport::run_gpg1(home, {"--command-fd", "0", "--armor", "--gen-revoke", "bob@example.org"},
                                    "y\n0\n\ny\n", &certificate),
              0);
    // Importing the certificate revokes bob's key, so signatures by bob report a revoked key from
    // now on.
    ASSERT_EQ(testsupport::run_gpg1(home, {"--batch", "--import"}, certificate), 0);
    // Three seconds exceed the two-second key expiry and the one-second signature expiry.
    sleep(3);  // both expiries pass
    struct Case {
        // The case holds references to the strings above, which live until the test ends.
        const std::string& message;
        int status;
        bool expired;
        const char* uid;
    } cases[] = {{by_expiring, SIG_STATUS_EXPIRED_KEY, false, "Eve Expiring <eve@example.org>"},
                 {expiring_sig, SIG_STATUS_EXPIRED, true, "Bob Test <bob@example.org>"},
                 {by_revoked, SIG_STATUS_REVOKED_KEY, false, "Bob Test <bob@example.org>"}};
    for (const auto& c : cases) {
        engine_error err = GPGME_General_Error;
        engine_signature* sigs = verified(c.message, nullptr, &err);
        // Expired and revoked signatures are still verification results, not errors.
        EXPECT_EQ(err, GPGME_No_Error) << c.status;
        ASSERT_NE(sigs, nullptr) << c.status;
        EXPECT_EQ(sigs->status, c.status);
        EXPECT_EQ(sigs->expired, c.expired) << c.status;
        EXPECT_EQ(sigs->uid, c.uid);
        EXPECT_EQ(sigs->keyid.size(), 40u);  // VALIDSIG came too
        EXPECT_NE(signature_key(sigs), nullptr) << c.status;
        signature_release(sigs);
    }
}

// ---- Files an operation writes appear whole or not at all.

namespace {

// A name beginning with ".pellucor-" in the folder counts as a leftover of an unfinished write.
bool has_leftovers(const std::string& folder) {
    for (const std::string& name : testsupport::files_in(folder))
        if (name.rfind(".pellucor-", 0) == 0) return true;
    return false;
}

}  // namespace

TEST_F(CryptoFiles, FailedDecryptionLeavesAnExistingOutputAlone) {
    recipient_list* bob = to({"bob@example.org"});
    // 4000 bytes make a message long enough for the changes below to land inside its body.
    write_file("m.txt", std::string(4000, 'm'));
    const char* names[] = {"m.txt"};
    ASSERT_EQ(op_encrypt_files(ctx, bob, names, 1, "m.gpg"), GPGME_No_Error);
    const std::string message = read_file("m.gpg");
    std::string tampered = message;
    // The byte 10 from the end is flipped, and a second copy is cut 40 bytes short.
    tampered[tampered.size() - 10] ^= 0x55;
    write_file("tampered.gpg", tampered);
    write_file("cut.gpg", message.substr(0, message.size() - 40));
    // Without an integrity check: what integrity-stripping attacks make.
    std::string unchecked;
    // CAST5 with --disable-mdc makes a message without an integrity check, which must give
    // No_Integrity.
    ASSERT_EQ(testsupport::run_gpg1(engine_home_dir(), {"--no-options", "--batch", "--always-trust", "-r",
                                                        "bob@example.org", "--cipher-algo", "CAST5",
                                                        "--disable-mdc", "--encrypt"},
                                    std::string(4000, 'm'), &unchecked),
              0);
    write_file("unchecked.gpg", unchecked);
    struct Case {
        const char* file;
        engine_error expected;
    } cases[] = {{"tampered.gpg", GPGME_Decryption_Failed},
                 {"cut.gpg", GPGME_Decryption_Failed},
                 {"unchecked.gpg", GPGME_No_Integrity}};
    // For every broken message, the existing out.txt must survive, no leftover may remain, and the
    // data form must produce no bytes.
    for (const auto& c : cases) {
        write_file("out.txt", "precious");
        const char* in[] = {c.file};
        // Decryption writes the output somewhere else first, so a failure never touches out.txt.
        EXPECT_EQ(op_decrypt_files(ctx, in, 1, "out.txt"), c.expected) << c.file;
        EXPECT_EQ(read_file("out.txt"), "precious") << c.file;
        EXPECT_FALSE(has_leftovers(".")) << c.file;
        // As data the plaintext is handed out neither.
        engine_data* out = keep(empty_data());
        EXPECT_EQ(op_decrypt(ctx, keep(data_of(read_file(c.file))), out), c.expected) << c.file;
        // The data form gives no plaintext either: the output length stays 0.
        EXPECT_EQ(out->len, 0u) << c.file;
    }
    recipients_release(bob);
}

TEST_F(CryptoFiles, DecryptionWithoutAnOutputNameWritesTheFileTheMessageNames) {
    recipient_list* bob = to({"bob@example.org"});
    write_file("m.txt", "named by the file rule");
    const char* names[] = {"m.txt"};
    // The message is written as m.txt.gpg, and its name gives back m.txt as the output name.
    ASSERT_EQ(op_encrypt_files(ctx, bob, names, 1, nullptr), GPGME_No_Error);
    const char* encrypted[] = {"m.txt.gpg"};
    // A null name and an empty name both mean the name taken from the message file.
    for (const char* output : {static_cast<const char*>(nullptr), ""}) {
        unlink("m.txt");
        testing::internal::CaptureStdout();
        const engine_error err = op_decrypt_files(ctx, encrypted, 1, output);
        // The plaintext goes to the file, so nothing may reach the process's own standard output.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // never our own standard output
        EXPECT_EQ(err, GPGME_No_Error);
        EXPECT_EQ(read_file("m.txt"), "named by the file rule");
    }
    // A name without a message suffix gives nothing to name the output by.
    write_file("m.bin", read_file("m.txt.gpg"));
    const char* unnamed[] = {"m.bin"};
    // m.bin ends in no message suffix, so no output name can be derived and the call gives
    // Invalid_Value.
    EXPECT_EQ(op_decrypt_files(ctx, unnamed, 1, nullptr), GPGME_Invalid_Value);
    recipients_release(bob);
}

TEST_F(CryptoFiles, ADashIsAFileName) {
    recipient_list* bob = to({"bob@example.org"});
    // "-" is written and read as an ordinary file, not as standard input or output.
    write_file("-", "dash content");
    const char* dash[] = {"-"};
    ASSERT_EQ(op_encrypt_files(ctx, bob, dash, 1, "dash.gpg"), GPGME_No_Error);
    unlink("-");
    const char* encrypted[] = {"dash.gpg"};
    testing::internal::CaptureStdout();
    // Standard output is captured to prove the output "-" is not sent there.
    const engine_error err = op_decrypt_files(ctx, encrypted, 1, "-");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(err, GPGME_No_Error);
    EXPECT_EQ(read_file("-"), "dash content");
    recipients_release(bob);
}

TEST_F(CryptoFiles, OutputThatIsAnInputIsRefused) {
    recipient_list* bob = to({"bob@example.org"});
    sign_as("bob@example.org");
    write_file("x", "source");
    // A hard link and a symbolic link both reach the same file as x.
    ASSERT_EQ(link("x", "hard"), 0);
    ASSERT_EQ(symlink("x", "soft"), 0);
    mkdir("sub", 0700);
    const char* x[] = {"x"};
    // Every spelling that reaches x is refused as output for all four operations, before anything
    // is written.
    for (const char* output : {"x", "./x", "sub/../x", "hard", "soft"}) {
        EXPECT_EQ(op_encrypt_files(ctx, bob, x, 1, output), GPGME_Invalid_Value) << output;
        EXPECT_EQ(op_sign_file(ctx, SIGN_NORMAL, "x", output), GPGME_Invalid_Value) << output;
        EXPECT_EQ(op_sign_encrypt_file(ctx, bob, "x", output), GPGME_Invalid_Value) << output;
        EXPECT_EQ(op_decrypt_files(ctx, x, 1, output), GPGME_Invalid_Value) << output;
    }
    EXPECT_EQ(read_file("x"), "source");
    EXPECT_FALSE(ctx->pending);
    recipients_release(bob);
}

TEST_F(CryptoFiles, SignedMessageFromAnUnknownSignerDecrypts) {
    sign_as("alice@example.org");
    ctx_set_passphrase(ctx, "alice-pass");
    recipient_list* bob = to({"bob@example.org"});
    write_file("m.txt", "from alice");
    ASSERT_EQ(op_sign_encrypt_file(ctx, bob, "m.txt", "m.gpg"), GPGME_No_Error);
    // Deleting alice's key leaves bob able to decrypt, but not to check her signature.
    ASSERT_EQ(delete_by_keyid(keyid_of("alice@example.org").c_str(), 1), GPGME_No_Error);
    engine_ctx* d = nullptr;
    ctx_new(&d);
    const char* encrypted[] = {"m.gpg"};
    EXPECT_EQ(op_decrypt_files(d, encrypted, 1, "m.out"), GPGME_No_Error);
    EXPECT_EQ(read_file("m.out"), "from alice");
    engine_signature* sigs = nullptr;
    // Decryption succeeds, and its signature record says NO_PUBKEY with no key attached.
    ASSERT_EQ(op_decrypt_result_signatures(d, &sigs), GPGME_No_Error);
    ASSERT_NE(sigs, nullptr);
    EXPECT_EQ(sigs->status, SIG_STATUS_NO_PUBKEY);
    EXPECT_EQ(signature_key(sigs), nullptr);
    signature_release(sigs);
    engine_data* out = keep(empty_data());
    // The data form also gives the plaintext despite the unknown signer.
    EXPECT_EQ(op_decrypt(d, keep(data_of(read_file("m.gpg"))), out), GPGME_No_Error);
    EXPECT_EQ(text_of(out), "from alice");
    ctx_release(d);
    recipients_release(bob);
}

// ---- Data through temporary files.

TEST_F(Crypto, ReadCallbackInputGoesThroughTemporaryFiles) {
    // The callback source feeds the input, so its length is not known in advance.
    testsupport::TextSource source{"from a callback\n"};
    engine_data* in = nullptr;
    // The callback-backed data is owned by the fixture from here on.
    ASSERT_EQ(data_new_with_read_cb(&in, testsupport::TextSource::read, &source), GPGME_No_Error);
    keep(in);
    ctx_set_option(ctx, CTX_OPT_TEMPFILES, 1);
    recipient_list* bob = to({"bob@example.org"});
    engine_data* out = keep(empty_data());
    ASSERT_EQ(op_encrypt(ctx, bob, in, out), GPGME_No_Error);
    EXPECT_EQ(decrypted(text_of(out)), "from a callback\n");
    // An engine that cannot start leaves no plaintext behind.
    ASSERT_EQ(unlink((app.encrypt_dir() + "/gpg").c_str()), 0);
    // The engine program was removed from the encrypt directory, so this run fails. No temporary
    // file with the plaintext may remain, and nothing stays pending.
    EXPECT_NE(op_encrypt(ctx, bob, keep(data_of("secret words")), keep(empty_data())), GPGME_No_Error);
    EXPECT_TRUE(testsupport::files_in(temp_folder()).empty());
    EXPECT_FALSE(ctx->pending);
    recipients_release(bob);
}

TEST_F(Crypto, TwoThreadsUsingTemporaryFilesKeepTheirOwnData) {
    recipient_list* bob = to({"bob@example.org"});
    // Each thread uses a context of its own; only the recipient list is shared, and it is only
    // read.
    auto work = [bob](char mark, std::string* failure) {
        engine_ctx* c = nullptr;
        ctx_new(&c);
        ctx_set_option(c, CTX_OPT_TEMPFILES, 1);
        // The loop stops at the first failure, which is stored in that thread's own string.
        for (int round = 0; round < 5 && failure->empty(); ++round) {
            const std::string text(2000 + round, mark);
            // Lengths of 2000 + round and the thread's own mark character make each text distinct,
            // so data from the other thread would be noticed.
            engine_data *in = data_of(text), *cipher = empty_data(), *plain = empty_data();
            if (op_encrypt(c, bob, in, cipher) != GPGME_No_Error) *failure = "encrypt";
            data_release(in);
            in = data_of(text_of(cipher));
            if (failure->empty() && op_decrypt(c, in, plain) != GPGME_No_Error) *failure = "decrypt";
            if (failure->empty() && text_of(plain) != text) *failure = "another thread's data";
            for (engine_data* d : {in, cipher, plain}) data_release(d);
        }
        ctx_release(c);
    };
    std::string fa, fb;
    // One thread encrypts 'a' texts and the other 'b' texts.
    std::thread a(work, 'a', &fa), b(work, 'b', &fb);
    a.join();
    b.join();
    EXPECT_EQ(fa, "");
    EXPECT_EQ(fb, "");
    EXPECT_TRUE(testsupport::files_in(temp_folder()).empty());
    recipients_release(bob);
}

// ---- The several-files form: each file by the one-file rule.

TEST_F(CryptoFiles, SeveralFilesDecryptEachByTheOneFileRule) {
    // Prepends the shared options and recipient to the words and runs the engine once; a nonzero
    // exit marks the test as failed.
    const auto encrypted = [](std::vector<std::string> words, const std::string& text) {
        std::string message;
        // The options are inserted before the words passed in.
        words.insert(words.begin(), {"--no-options", "--batch", "--always-trust", "-r", "bob@example.org"});
        EXPECT_EQ(testsupport::run_gpg1(engine_home_dir(), words, text, &message), 0);
        return message;
    };
    write_file("v.gpg", encrypted({"--encrypt"}, "fine"));
    write_file("s.gpg", encrypted({"-u", "bob@example.org", "--sign", "--encrypt"}, "signed"));
    write_file("u.gpg", encrypted({"--cipher-algo", "CAST5", "--disable-mdc", "--encrypt"}, "unchecked"));
    // -z 0 turns compression off, so the 50000 bytes stay large and the flipped byte lands inside
    // the encrypted body.
    std::string tampered = encrypted({"-z", "0", "--encrypt"}, std::string(50000, 't'));
    tampered[tampered.size() - 10] ^= 0x55;
    write_file("t.gpg", tampered);
    struct Case {
        std::vector<const char*> names;
        engine_error expected;
    } cases[] = {
        {{"u.gpg"}, GPGME_No_Integrity},  // the several-files flag alone
        {{"u.gpg", "v.gpg"}, GPGME_No_Integrity},
        {{"v.gpg", "u.gpg"}, GPGME_No_Integrity},
        {{"v.gpg", "t.gpg"}, GPGME_Decryption_Failed},
    };
    // Missing outputs are removed and t is reset to "precious" before each case, so the results
    // cannot come from an earlier one.
    for (const auto& c : cases) {
        unlink("v");
        unlink("u");
        write_file("t", "precious");
        engine_ctx* several = nullptr;
        ctx_new(&several);
        // The several-files flag alone, even with one file, makes an unchecked message fail with
        // No_Integrity.
        ctx_set_option(several, CTX_OPT_MULTI_FILES, 1);
        // The failure of any file becomes the result of the whole call.
        EXPECT_EQ(op_decrypt_files(several, c.names.data(), static_cast<int>(c.names.size()), nullptr), c.expected)
            << c.names.back();
        ctx_release(several);
        // The unchecked message's output u is never written, and t keeps its old content.
        EXPECT_FALSE(testsupport::file_exists("u")) << c.names.back();
        EXPECT_EQ(read_file("t"), "precious") << c.names.back();
        EXPECT_FALSE(has_leftovers(".")) << c.names.back();
        // A file before the failing one is done.
        EXPECT_TRUE(std::string(c.names[0]) != "v.gpg" || read_file("v") == "fine") << c.names.back();
    }
    // All good: every file written, the signature records of all of them
    // (and of this call only).
    write_file("v", "old");
    // A second copy of the signed message, so two signature records are expected.
    write_file("s2.gpg", read_file("s.gpg"));
    const char* good[] = {"s.gpg", "v.gpg", "s2.gpg"};
    // Calling twice shows the records come from the latest call only, not piled up across calls.
    for (int call = 0; call < 2; ++call) {
        ASSERT_EQ(op_decrypt_files(ctx, good, 3, nullptr), GPGME_No_Error);
        EXPECT_EQ(read_file("s"), "signed");
        EXPECT_EQ(read_file("s2"), "signed");
        EXPECT_EQ(read_file("v"), "fine");
        engine_signature* sigs = nullptr;
        ASSERT_EQ(op_decrypt_result_signatures(ctx, &sigs), GPGME_No_Error);
        int count = 0;
        // Records follow the input order, each carrying the name of the message file it came from.
        for (const engine_signature* s = sigs; s; s = s->next, ++count) {
            EXPECT_EQ(s->status, SIG_STATUS_GOOD);
            EXPECT_EQ(s->file_name, count == 0 ? "s.gpg" : "s2.gpg");
        }
        // Two records: one from s.gpg and one from s2.gpg; v.gpg is unsigned.
        EXPECT_EQ(count, 2) << call;
        signature_release(sigs);
    }
}
