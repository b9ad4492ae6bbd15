// The words the crypto operations give the engine, and status lines the
// real engine cannot be made to send on demand, with the fake engine.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "context.h"
#include "decrypt.h"
#include "encrypt.h"
#include "io.h"
#include "key.h"
#include "sign.h"
#include "engine_run.h"
#include "test_support.h"
#include "verify.h"
#include "wait.h"

using testsupport::Engine;
using testsupport::FakeEngine;
using testsupport::TestAppDir;
using testsupport::data_of;
using Words = std::vector<std::string>;

namespace {

// Linear membership test over an argument vector; count below is for flags that must appear a set
// number of times, such as the progress filter given twice.
bool has(const Words& w, const std::string& word) { return std::find(w.begin(), w.end(), word) != w.end(); }
long count(const Words& w, const std::string& word) { return std::count(w.begin(), w.end(), word); }

// Each test gets a fresh context holding one signing key and the passphrase "pw", plus an app
// directory set up for the fake engine; in and out are owned by the fixture and released in
// TearDown, so tests only borrow them through fresh_in and fresh_out.
class CryptoWords : public ::testing::Test {
protected:
    void SetUp() override {
        // Shortened for the tests and set back to 1000 in TearDown, so later tests in the same
        // process see that value again.
        io_set_select_timeout(20);
        ctx_new(&ctx);
        // can_sign is set before the key is handed to signers_add; the sign tests then find this
        // id, followed by "!", among the engine words.
        engine_key* k = key_from_keyid("0123456789ABCDEF");
        k->keys[0].can_sign = true;
        signers_add(ctx, k);
        // Only the local reference is dropped here; the signer stays reachable through ctx, as the
        // sign tests show.
        key_release(k);
        ctx_set_passphrase(ctx, "pw");
    }
    void TearDown() override {
        ctx_release(ctx);
        data_release(in);
        data_release(out);
        // Undoes the settings tests change for the whole process: the select time-out set in SetUp
        // and any clock installed with wait_set_clock.
        io_set_select_timeout(1000);
        wait_set_clock(nullptr);
    }
    // Releases the previous input before making a new one from "input", so each call in a loop
    // reads data nothing has consumed yet.
    engine_data* fresh_in() {
        data_release(in);
        return in = data_of("input");
    }
    // A new empty output for each call, so out->len reflects only the latest operation; the
    // decryption test reads it right after each op.
    engine_data* fresh_out() {
        data_release(out);
        data_new(&out);
        return out;
    }
    // Constructed before SetUp runs; path() and file() name the directory the file tests write
    // into.
    TestAppDir app{Engine::Fake};
    engine_ctx* ctx = nullptr;
    engine_data* in = nullptr;
    engine_data* out = nullptr;
};

}  // namespace

TEST_F(CryptoWords, ClearSigningNeverArmorsAndSignersCarryTheirMark) {
    FakeEngine fake("status SIG_CREATED C 1 2 01 1 FPR\nexit 0\n");
    // Armor and text mode are both set, yet clear signing leaves them out; the same context then
    // detach-signs and gets them back, after "--sign --detach" in that order.
    ctx_set_option(ctx, CTX_OPT_ARMOR, 1);
    ctx_set_option(ctx, CTX_OPT_TEXTMODE, 1);
    ASSERT_EQ(op_sign(ctx, fresh_in(), fresh_out(), SIGN_CLEAR), GPGME_No_Error);
    Words w = fake.last_argv();
    EXPECT_TRUE(has(w, "--clearsign"));
    EXPECT_FALSE(has(w, "--armor"));
    EXPECT_FALSE(has(w, "--textmode"));
    // The signer from SetUp, with "!" appended.
    EXPECT_TRUE(has(w, "0123456789ABCDEF!"));
    ASSERT_EQ(op_sign(ctx, fresh_in(), fresh_out(), SIGN_DETACH), GPGME_No_Error);
    w = fake.last_argv();
    const auto sign = std::find(w.begin(), w.end(), "--sign");
    ASSERT_NE(sign, w.end());
    // Four words compared from --sign onward, so their order matters and nothing may stand between
    // them.
    EXPECT_EQ(Words(sign, sign + 4), (Words{"--sign", "--detach", "--armor", "--textmode"}));
}

TEST_F(CryptoWords, SignFileWithProgressPassesTheFilterTwice) {
    FakeEngine fake("status SIG_CREATED S 1 2 00 1 FPR\nexit 0\n");
    ctx_set_progress_handler(ctx, [](void*, const char*, int, long long, long long) {}, nullptr);
    char old_cwd[4096];
    // The working directory is saved so the relative name "-in.txt" resolves inside the app
    // directory, and so it can be restored afterwards.
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(app.path().c_str()), 0);  // the output lands beside the input
    const engine_error err = op_sign_file(ctx, SIGN_NORMAL, "-in.txt", "");
    EXPECT_TRUE(testsupport::file_exists("-in.txt.gpg"));
    // The directory is restored before asserting on err, because a failing ASSERT returns from the
    // test at once and would leave the process in the app directory for later tests.
    ASSERT_EQ(chdir(old_cwd), 0);
    ASSERT_EQ(err, GPGME_No_Error);
    const Words w = fake.last_argv();
    // Two occurrences once a progress handler is set.
    EXPECT_EQ(count(w, "--enable-progress-filter"), 2);
    EXPECT_TRUE(has(w, "--no-mangle-dos-filenames"));
    // The input is the last word and ends just as "-in.txt" does, with no suffix added to it.
    EXPECT_EQ(w.back().back(), 't');
    EXPECT_NE(w.back().find("/-in.txt"), std::string::npos);  // a leading dash made harmless
    EXPECT_EQ(w.back()[0], '/');
}

// The cases read as a precedence list: MISSING_PASSPHRASE wins over a following BAD_PASSPHRASE,
// passphrase and cipher lines win over the bare exit code, and exit 0 without SIG_CREATED still
// counts as a failed signing.
TEST_F(CryptoWords, SigningResultsInTheirOrder) {
    struct Case {
        const char* script;
        engine_error expected;
    } cases[] = {
        {"status MISSING_PASSPHRASE\nstatus BAD_PASSPHRASE X\nexit 2\n", GPGME_No_Passphrase},
        {"status BAD_PASSPHRASE X\nexit 2\n", GPGME_Bad_Passphrase},
        {"status RSA_OR_IDEA\nexit 2\n", GPGME_Cipher_IDEA},
        {"exit 2\n", GPGME_Internal_GPG_Problem},
        {"exit 0\n", GPGME_Signing_Failed},
    };
    for (const auto& c : cases) {
        // A new fake for each case, so the script belongs to this call only; it is streamed into
        // the failure message to name the case.
        FakeEngine fake(c.script);
        EXPECT_EQ(op_sign(ctx, fresh_in(), fresh_out(), SIGN_NORMAL), c.expected) << c.script;
    }
}

TEST_F(CryptoWords, EncryptionWordsAndResults) {
    recipient_list* list = nullptr;
    recipients_new(&list);
    // Added as A then B; the engine words list them in reverse, "-r B -r A".
    recipients_add(list, "A");
    recipients_add(list, "B");
    {
        FakeEngine fake("status INV_RECP 1 X\nexit 2\n");
        // NO_COMPRESS becomes "-z 0"; the comment, with its blanks and ";", must reach the engine
        // as one word.
        ctx_set_option(ctx, CTX_OPT_NO_COMPRESS, 1);
        ctx_set_comment(ctx, "a comment; with blanks");
        EXPECT_EQ(op_encrypt(ctx, list, fresh_in(), fresh_out()), GPGME_Inv_Recipients);
        const Words w = fake.last_argv();
        const auto enc = std::find(w.begin(), w.end(), "--encrypt");
        ASSERT_NE(enc, w.end());
        EXPECT_EQ(Words(enc, enc + 7), (Words{"--encrypt", "-z", "0", "--force-mdc", "--comment",
                                              "a comment; with blanks", "-r"}));
        // Starts at the "-r" already matched above, so the two slices overlap by one word.
        EXPECT_EQ(Words(enc + 6, enc + 10), (Words{"-r", "B", "-r", "A"}));
        EXPECT_EQ(Words(w.end() - 3, w.end()), (Words{"--output", "-", "--"}));
    }
    // One invalid recipient does not fail the call when END_ENCRYPTION follows with exit 0;
    // END_ENCRYPTION with a non-zero exit still fails, and exit 0 without END_ENCRYPTION is a
    // failed encryption rather than an engine problem.
    struct Case {
        const char* script;
        engine_error expected;
    } cases[] = {
        {"status INV_RECP 1 X\nstatus END_ENCRYPTION\nexit 0\n", GPGME_No_Error},
        {"status END_ENCRYPTION\nexit 2\n", GPGME_Encryption_Failed},  // e.g. a full disk
        {"status NO_RECP 0\nexit 2\n", GPGME_No_Recipients},
        {"exit 2\n", GPGME_Internal_GPG_Problem},
        {"exit 0\n", GPGME_Encryption_Failed},
    };
    for (const auto& c : cases) {
        FakeEngine fake(c.script);
        EXPECT_EQ(op_encrypt(ctx, list, fresh_in(), fresh_out()), c.expected) << c.script;
    }
    // The list serves both the first block and the loop, so it is released only after both.
    recipients_release(list);
}

TEST_F(CryptoWords, FileEncryptionAndDecryptionWords) {
    FakeEngine fake("status END_ENCRYPTION\nexit 0\n");
    const char* plain[] = {"a"};
    // A null recipient list selects --symmetric; the output word sits three from the end, with the
    // input name last.
    ASSERT_EQ(op_encrypt_files(ctx, nullptr, plain, 1, app.file("out").c_str()), GPGME_No_Error);
    Words w = fake.last_argv();
    EXPECT_TRUE(has(w, "--symmetric"));
    const auto cipher = std::find(w.begin(), w.end(), "--cipher-algo");
    ASSERT_NE(cipher, w.end());
    EXPECT_EQ(*(cipher + 1), "CAST5");  // a new context's cipher
    EXPECT_EQ(w.end()[-3], "--output");
    EXPECT_EQ(w.back(), "a");

    // A second fake for the decryption, with the success lines the decrypt path looks for.
    FakeEngine dec("status DECRYPTION_INFO 2 9\nstatus DECRYPTION_OKAY\nstatus GOODMDC\nexit 0\n");
    const std::string target = app.file("x.txt");
    const char* one[] = {"x.gpg"};
    ASSERT_EQ(op_decrypt_files(ctx, one, 1, target.c_str()), GPGME_No_Error);
    w = dec.last_argv();
    EXPECT_TRUE(has(w, "--decrypt"));
    // Unlike op_sign_file, the decrypt-files path does not pass this word.
    EXPECT_FALSE(has(w, "--no-mangle-dos-filenames"));
    EXPECT_EQ(w.end()[-3], "--output");
    // The engine writes beside the target; the result is moved into place.
    EXPECT_EQ(w.end()[-2].rfind(app.path() + "/.pellucor-", 0), 0u);
    EXPECT_EQ(w.back(), "x.gpg");
    EXPECT_TRUE(testsupport::file_exists(target));
    // The temporary name from the engine words is gone once the result is in place.
    EXPECT_FALSE(testsupport::file_exists(w.end()[-2]));
}

// BADMDC, DECRYPTION_FAILED, a missing GOODMDC under DECRYPTION_INFO 2 9, or a lone FILE_START
// fail the call; DECRYPTION_OKAY without integrity information gives No_Integrity; ERROR and
// NO_SECKEY lines do not undo a checked success; and exit 2 after a checked success is forgiven
// with ERRSIG and NO_PUBKEY lines but is an engine problem without them.
TEST_F(CryptoWords, DecryptionJudgesFailureLinesFirst) {
    struct Case {
        const char* script;
        engine_error expected;
    } cases[] = {
        // Several keys tried: an error and a missing key around the success.
        {"status ERROR pkdecrypt_failed 11\nstatus DECRYPTION_INFO 2 9\nstatus DECRYPTION_OKAY\nstatus GOODMDC\n"
         "status NO_SECKEY 1111111111111111\nexit 0\n",
         GPGME_No_Error},
        {"status DECRYPTION_INFO 2 9\nstatus DECRYPTION_OKAY\nstatus BADMDC\nexit 2\n", GPGME_Decryption_Failed},
        {"status DECRYPTION_INFO 2 9\nstatus DECRYPTION_OKAY\nexit 0\n", GPGME_Decryption_Failed},  // no GOODMDC
        // No integrity check: nothing tells a changed message.
        {"status DECRYPTION_INFO 0 3\nstatus DECRYPTION_OKAY\nexit 0\n", GPGME_No_Integrity},
        {"status DECRYPTION_OKAY\nexit 0\n", GPGME_No_Integrity},
        // Checked plaintext from an unknown signer: the exit code speaks of the signature.
        {"status DECRYPTION_INFO 2 9\nstatus ERRSIG 1111111111111111 1 2 00 1797120000 9\n"
         "status NO_PUBKEY 1111111111111111\nstatus DECRYPTION_OKAY\nstatus GOODMDC\nexit 2\n",
         GPGME_No_Error},
        {"status DECRYPTION_INFO 2 9\nstatus DECRYPTION_OKAY\nstatus GOODMDC\nexit 2\n", GPGME_Internal_GPG_Problem},
        {"status DECRYPTION_OKAY\nstatus DECRYPTION_FAILED\nexit 2\n", GPGME_Decryption_Failed},
        {"status BAD_PASSPHRASE K\nstatus DECRYPTION_FAILED\nexit 2\n", GPGME_Bad_Passphrase},
        {"status NO_SECKEY 2222222222222222\nstatus DECRYPTION_FAILED\nexit 2\n", GPGME_No_Seckey},
        {"status FILE_START 3 f\nexit 2\n", GPGME_Decryption_Failed},
        {"exit 0\n", GPGME_No_Data},
    };
    for (const auto& c : cases) {
        // The prefix makes the fake write "plaintext" and a newline, 10 bytes, to the output
        // before its status lines.
        FakeEngine fake(std::string("stdout plaintext\n") + c.script);
        EXPECT_EQ(op_decrypt(ctx, fresh_in(), fresh_out()), c.expected) << c.script;
        // A failure hands out no plaintext.
        EXPECT_EQ(out->len, c.expected ? 0u : 10u) << c.script;
    }
    // Sixteen key-id characters plus the terminator.
    char keyid[17];
    int flags = 0;
    // The info describes the most recent decryption, here the last case, a bare exit 0, which sets
    // no flag.
    ASSERT_EQ(op_decrypt_info(ctx, keyid, &flags), GPGME_No_Error);
    EXPECT_EQ(flags, 0);
    {
        FakeEngine fake("status NO_SECKEY 2222222222222222\nstatus DECRYPTION_FAILED\nexit 2\n");
        // The result is ignored; only the info it leaves behind is checked.
        op_decrypt(ctx, fresh_in(), fresh_out());
        ASSERT_EQ(op_decrypt_info(ctx, keyid, &flags), GPGME_No_Error);
        EXPECT_EQ(flags, DECRYPT_INFO_NO_SECKEY);
        EXPECT_STREQ(keyid, "2222222222222222");
    }
}

// The same eight lines feed one decryption and one verification, so the two record builders can be
// compared field by field.
TEST_F(CryptoWords, SignatureLinesBecomeRecords) {
    const char* lines =
        "status GOODSIG 1111111111111111 First Signer <f@x>\n"
        "status VALIDSIG AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA 2026-12-13 1797120262 0 4 0 1 8 00 AAAA\n"
        "status TRUST_FULLY\n"
        "status NOTATION_NAME note@x\n"
        "status NOTATION_DATA a%20b\n"
        "status ERRSIG 2222222222222222 17 2 00 1797120000 9\n"
        "status EXPSIG 3333333333333333 Third Signer\n"
        "status REVKEYSIG 4444444444444444 Fourth Signer\n";
    // The decryption success lines come after the signature lines, so the call itself returns
    // No_Error.
    FakeEngine fake(std::string(lines) +
                    "status DECRYPTION_INFO 2 9\nstatus DECRYPTION_OKAY\nstatus GOODMDC\nexit 0\n");
    ASSERT_EQ(op_decrypt(ctx, fresh_in(), fresh_out()), GPGME_No_Error);
    engine_signature* decrypted = nullptr;
    ASSERT_EQ(op_decrypt_result_signatures(ctx, &decrypted), GPGME_No_Error);
    ASSERT_EQ(signature_number_attr(decrypted, SIG_ATTR_COUNT), 4u);  // line order

    // With signature records present, exit 2 still leaves op_verify returning No_Error.
    FakeEngine verify(std::string(lines) + "exit 2\n");
    engine_data* sig = data_of("sig");
    engine_signature* verified = nullptr;
    ASSERT_EQ(op_verify(ctx, sig, nullptr, &verified), GPGME_No_Error);
    data_release(sig);
    ASSERT_EQ(signature_number_attr(verified, SIG_ATTR_COUNT), 4u);  // newest first

    // Both paths build the same records.
    for (int i = 0; i < 4; ++i) {
        const engine_signature* d = signature_at(decrypted, i);
        const engine_signature* v = signature_at(verified, 3 - i);
        EXPECT_EQ(d->status, v->status) << i;
        EXPECT_EQ(d->keyid, v->keyid) << i;
        EXPECT_EQ(d->uid, v->uid) << i;
        EXPECT_EQ(d->created, v->created) << i;
        EXPECT_EQ(d->trust, v->trust) << i;
        EXPECT_EQ(d->expired, v->expired) << i;
        EXPECT_EQ(d->notation, v->notation) << i;
    }
    const engine_signature* first = decrypted;
    EXPECT_EQ(first->status, SIG_STATUS_GOOD);
    EXPECT_EQ(first->keyid, std::string(40, 'A'));  // the fingerprint from VALIDSIG
    // The text form is shortened to 16 characters of the fingerprint.
    EXPECT_STREQ(signature_text_attr(first, SIG_ATTR_KEYID), "AAAAAAAAAAAAAAAA");
    // The number form holds 0xAAAAAAAA from the same hex digits.
    EXPECT_EQ(signature_number_attr(first, SIG_ATTR_KEYID), 0xAAAAAAAAu);
    EXPECT_EQ(first->uid, "First Signer <f@x>");  // no leading blank
    // The creation time is VALIDSIG's third field; GOODSIG carries none.
    EXPECT_EQ(first->created, 1797120262);
    // TRUST_FULLY gives the value 4.
    EXPECT_EQ(first->trust, 4);
    // NOTATION_NAME and NOTATION_DATA are joined with "=", and "%20" in the data is decoded to a
    // blank.
    EXPECT_STREQ(signature_text_attr(first, SIG_ATTR_NOTATION), "note@x=a b");
    // ERRSIG ending in 9 is a missing public key.
    const engine_signature* second = signature_at(decrypted, 1);
    EXPECT_EQ(second->status, SIG_STATUS_NO_PUBKEY);
    // ERRSIG's second field, 17, becomes pubkey_algo and its fifth, 1797120000, the creation time.
    EXPECT_EQ(second->pubkey_algo, 17);
    EXPECT_EQ(second->created, 1797120000);
    // An expired signature is a record of its own, flagged expired.
    const engine_signature* third = signature_at(decrypted, 2);
    EXPECT_EQ(third->status, SIG_STATUS_EXPIRED);
    EXPECT_TRUE(third->expired);
    EXPECT_EQ(third->uid, "Third Signer");
    // REVKEYSIG gives a revoked-key status, with the text after the key id as uid.
    EXPECT_EQ(signature_at(decrypted, 3)->status, SIG_STATUS_REVOKED_KEY);
    EXPECT_EQ(signature_at(decrypted, 3)->uid, "Fourth Signer");
    // Each call filled its own list, so both are released.
    signature_release(decrypted);
    signature_release(verified);
}

// Two NODATA lines or a bare exit 0 both give No_Data, and the out-parameter stays null, leaving
// nothing to release.
TEST_F(CryptoWords, VerificationWithoutASignatureFails) {
    for (const char* script : {"status NODATA 1\nstatus NODATA 2\nexit 2\n", "exit 0\n"}) {
        FakeEngine fake(script);
        engine_data* sig = data_of("not a signature");
        engine_signature* sigs = nullptr;
        EXPECT_EQ(op_verify(ctx, sig, nullptr, &sigs), GPGME_No_Data) << script;
        EXPECT_EQ(sigs, nullptr);
        data_release(sig);
    }
}

// Each passphrase prompt reaches the handler once; its description starts with TRY_AGAIN only when
// BAD_PASSPHRASE was for the key now asked again, so key 2 after key 1's failure gets a fresh
// ENTER_PASSPHRASE.
TEST_F(CryptoWords, PassphraseRetryOnlyForTheSameKey) {
    // A hidden recipient: the engine asks for one secret key after another.
    FakeEngine fake(
        "status USERID_HINT 1111111111111111 One\nstatus NEED_PASSPHRASE 1111111111111111 AAAAAAAAAAAAAAAA 1 0\n"
        "status GET_HIDDEN passphrase.enter\nanswer\nstatus BAD_PASSPHRASE 1111111111111111\n"
        "status USERID_HINT 2222222222222222 Two\nstatus NEED_PASSPHRASE 2222222222222222 BBBBBBBBBBBBBBBB 1 0\n"
        "status GET_HIDDEN passphrase.enter\nanswer\nstatus BAD_PASSPHRASE 2222222222222222\n"
        "status USERID_HINT 2222222222222222 Two\nstatus NEED_PASSPHRASE 2222222222222222 BBBBBBBBBBBBBBBB 1 0\n"
        "status GET_HIDDEN passphrase.enter\nanswer\nstatus DECRYPTION_FAILED\nexit 2\n");
    struct Asked {
        std::vector<std::string> descriptions;
        static const char* answer(void* v, const char* description, passphrase_state*) {
            // Null descriptions are not recorded, so the count of three covers only the prompts;
            // every call answers "pw".
            if (description) static_cast<Asked*>(v)->descriptions.emplace_back(description);
            return "pw";
        }
    } asked;
    ctx_set_passphrase_handler(ctx, Asked::answer, &asked);
    // The result is not checked; only the prompts matter.
    op_decrypt(ctx, fresh_in(), fresh_out());
    ASSERT_EQ(asked.descriptions.size(), 3u);
    EXPECT_EQ(asked.descriptions[0].rfind("ENTER_PASSPHRASE\n1111111111111111 One", 0), 0u);
    EXPECT_EQ(asked.descriptions[1].rfind("ENTER_PASSPHRASE\n2222222222222222 Two", 0), 0u);  // a new key
    EXPECT_EQ(asked.descriptions[2].rfind("TRY_AGAIN\n2222222222222222 Two", 0), 0u);
}

// ---- Files the operations write.

namespace {

// One file-writing operation, under a name used in failure messages; run carries its arguments in
// a closure.
struct FileOperation {
    const char* name;
    std::function<engine_error()> run;
};

// Every operation that writes one file, from source to target.
std::vector<FileOperation> file_operations(engine_ctx* ctx, const recipient_list* list, const char* const* source,
                                           const std::string& target) {
    // [=] copies ctx, list, the source pointer and the target string into each closure, so the
    // closures stay valid after this function returns; the source array itself must outlive them,
    // which each test's local array does.
    return {
        {"encrypt", [=] { return op_encrypt_files(ctx, list, source, 1, target.c_str()); }},
        {"symmetric", [=] { return op_encrypt_files(ctx, nullptr, source, 1, target.c_str()); }},
        {"sign", [=] { return op_sign_file(ctx, SIGN_DETACH, source[0], target.c_str()); }},
        {"sign and encrypt", [=] { return op_sign_encrypt_file(ctx, list, source[0], target.c_str()); }},
        {"decrypt", [=] { return op_decrypt_files(ctx, source, 1, target.c_str()); }},
    };
}

// One script with the success lines of encryption, signing and decryption together, so a single
// fake serves every entry of file_operations.
const char* const k_every_success =
    "status END_ENCRYPTION\nstatus SIG_CREATED D 1 2 00 1 FPR\n"
    "status DECRYPTION_INFO 2 9\nstatus DECRYPTION_OKAY\nstatus GOODMDC\nexit 0\n";

mode_t mode_of(const std::string& path) {
    struct stat st {};
    // Masked to the permission, setuid, setgid and sticky bits; a failed stat yields 0, which no
    // expected mode equals. stat follows links, so a link reports its file's mode.
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool is_link(const std::string& path) {
    struct stat st {};
    // lstat does not follow the link, unlike stat in mode_of.
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Records what the interaction handler is told, answers the overwrite
// question with answer and the name question with the names in turn.
struct Interaction {
    // The reply to the overwrite question; the tests also use null as a refusal.
    const char* answer = nullptr;
    // One "code keyword name" string per call, with "-" for a null keyword or name.
    Words calls;
    // Handed out front first, one per name question; once empty, the name question gets null.
    std::vector<const char*> names;
    static const char* call(void* value, int code, const char* keyword, void* name) {
        auto* self = static_cast<Interaction*>(value);
        self->calls.push_back(std::to_string(code) + " " + (keyword ? keyword : "-") + " " +
                              (name ? static_cast<const char*>(name) : "-"));
        // Calls without a keyword are recorded but answered with null.
        if (!keyword) return nullptr;
        if (std::string(keyword) == "openfile.overwrite.okay") return self->answer;
        if (std::string(keyword) != "openfile.askoutname" || self->names.empty()) return nullptr;
        const char* next = self->names.front();
        self->names.erase(self->names.begin());
        return next;
    }
};

// The strings Interaction records for the two questions; neither carries a file name, hence the
// trailing "-".
const std::string k_overwrite_question = std::to_string(STATUS_GET_BOOL) + " openfile.overwrite.okay -";
const std::string k_name_question = std::to_string(STATUS_GET_LINE) + " openfile.askoutname -";

}  // namespace

TEST_F(CryptoWords, EveryFileOperationReplacesItsTargetOnlyOnSuccess) {
    wait_set_clock(testsupport::fast_clock);
    const std::string source = app.file("source.txt"), target = app.file("target.out");
    testsupport::write_file(source, "source");
    const char* names[] = {source.c_str()};
    recipient_list* list = nullptr;
    recipients_new(&list);
    recipients_add(list, "R");
    for (const auto& op : file_operations(ctx, list, names, target)) {
        // Three failures per operation: a plain non-zero exit, success lines followed by exit 2,
        // and an engine that never ends.
        for (const char* failure : {"exit 2\n", "status END_ENCRYPTION\nstatus DECRYPTION_OKAY\nexit 2\n", "hang\n"}) {
            testsupport::write_file(target, "old");
            FakeEngine fake(failure);
            ctx_set_timeout(ctx, true, 5);  // "hang": killed for its time-out
            EXPECT_NE(op.run(), GPGME_No_Error) << op.name << ": " << failure;
            EXPECT_EQ(testsupport::read_file(target), "old") << op.name << ": " << failure;
            // The listing must stay exactly these three entries, so no temporary output may be
            // left after a failure.
            EXPECT_EQ(testsupport::files_in(app.path()), (Words{"Encrypt", "source.txt", "target.out"})) << op.name;
        }
        // No interaction handler is set in this test, so the existing target is replaced without a
        // question.
        FakeEngine fake(k_every_success);
        EXPECT_EQ(op.run(), GPGME_No_Error) << op.name;
        const Words w = fake.last_argv();
        const auto output = std::find(w.begin(), w.end(), "--output");
        ASSERT_NE(output, w.end()) << op.name;
        EXPECT_EQ(output[1].rfind(app.path() + "/.pellucor-", 0), 0u) << op.name;  // beside its target
        EXPECT_TRUE(has(w, "--yes")) << op.name;
        EXPECT_EQ(testsupport::read_file(target), "") << op.name;  // what the engine wrote
    }
    recipients_release(list);
}

TEST_F(CryptoWords, AReplacedFileKeepsItsModeAndOwnerAndALinkIsWrittenThrough) {
    const std::string source = app.file("source.txt"), target = app.file("target.out"), real = app.file("real.out");
    testsupport::write_file(source, "source");
    const char* names[] = {source.c_str()};
    recipient_list* list = nullptr;
    recipients_new(&list);
    recipients_add(list, "R");
    // umask 022 makes the mode of a newly made file predictable; the old mask is restored after
    // the loop.
    const mode_t old_mask = umask(022);
    // One fake serves the whole loop, four runs for each operation.
    FakeEngine fake(k_every_success);
    for (const auto& op : file_operations(ctx, list, names, target)) {
        testsupport::write_file(target, "old");
        ASSERT_EQ(chmod(target.c_str(), 0600), 0);
        // As root the owner is kept too.
        const bool root = geteuid() == 0;
        // Only root may give a file to another owner, so the owner is set and checked only then;
        // otherwise both lines pass as they stand.
        ASSERT_TRUE(!root || chown(target.c_str(), 1234, 4321) == 0);
        EXPECT_EQ(op.run(), GPGME_No_Error) << op.name;
        EXPECT_EQ(mode_of(target), 0600u) << op.name;
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_TRUE(!root || (st.st_uid == 1234 && st.st_gid == 4321)) << op.name << ": " << st.st_uid;
        // A new file gets the mode the engine gives its files.
        unlink(target.c_str());
        EXPECT_EQ(op.run(), GPGME_No_Error) << op.name;
        // With umask 022 a new file gets 0644.
        EXPECT_EQ(mode_of(target), 0644u) << op.name;
        // A link stays a link; the file it names is replaced.
        unlink(target.c_str());
        testsupport::write_file(real, "old");
        ASSERT_EQ(chmod(real.c_str(), 0640), 0);
        // A relative link, resolved inside the app directory.
        ASSERT_EQ(symlink("real.out", target.c_str()), 0);
        EXPECT_EQ(op.run(), GPGME_No_Error) << op.name;
        EXPECT_TRUE(is_link(target)) << op.name;
        EXPECT_EQ(testsupport::read_file(real), "") << op.name;
        // The mode of the file behind the link is kept.
        EXPECT_EQ(mode_of(real), 0640u) << op.name;
        // A dangling link gets its file made.
        unlink(real.c_str());
        EXPECT_EQ(op.run(), GPGME_No_Error) << op.name;
        EXPECT_TRUE(is_link(target) && testsupport::file_exists(real)) << op.name;
        // Both removed so the next operation starts with no target.
        unlink(real.c_str());
        unlink(target.c_str());
    }
    umask(old_mask);
    recipients_release(list);
}

TEST_F(CryptoWords, TheInteractionHandlerIsAskedBeforeAFileIsReplaced) {
    const std::string source = app.file("source.gpg"), target = app.file("target.out");
    testsupport::write_file(source, "source");
    const char* names[] = {source.c_str()};
    recipient_list* list = nullptr;
    recipients_new(&list);
    recipients_add(list, "R");
    Interaction handler;
    ctx_set_interact_handler(ctx, Interaction::call, &handler);
    const std::string& question = k_overwrite_question;
    for (const auto& op : file_operations(ctx, list, names, target)) {
        // The three remaining operations must put the overwrite question before starting the
        // engine.
        if (std::string(op.name).find("sign") != std::string::npos) continue;  // signing never asks
        // The refusals include a padded " no " with a line end, and a null reply.
        for (const char* refusal : {"n", " no \r\n", static_cast<const char*>(nullptr)}) {
            testsupport::write_file(target, "old");
            // Assigned in place rather than replaced, so the pointer given to
            // ctx_set_interact_handler stays valid while calls is emptied for each pass.
            handler = Interaction{refusal, {}, {}};
            FakeEngine fake(k_every_success);
            // With names empty the name question gets null, and the call ends as canceled.
            EXPECT_EQ(op.run(), GPGME_Canceled) << op.name;
            EXPECT_EQ(testsupport::read_file(target), "old") << op.name;
            EXPECT_TRUE(fake.runs().empty()) << op.name;  // asked before anything ran
            // After no, a new name is asked for, as the engine would.
            EXPECT_EQ(handler.calls, (Words{question, k_name_question})) << op.name;
        }
        // Accepted despite the blank, upper case and the line end.
        handler = Interaction{" Y\r\n", {}, {}};
        FakeEngine fake(k_every_success);
        EXPECT_EQ(op.run(), GPGME_No_Error) << op.name;
        EXPECT_EQ(testsupport::read_file(target), "") << op.name;
        EXPECT_EQ(handler.calls, Words{question}) << op.name;
        // A new file needs no question.
        unlink(target.c_str());
        handler = Interaction{"n", {}, {}};
        // The "n" answer would refuse, yet no question comes for a missing target.
        EXPECT_EQ(op.run(), GPGME_No_Error) << op.name;
        EXPECT_TRUE(handler.calls.empty()) << op.name;
    }
    recipients_release(list);
}

// Several inputs run as one engine call each, using the one-file commands; outputs come from the
// input names, a to a.gpg for encryption and back for decryption.
TEST_F(CryptoWords, SeveralFilesRunOneFileAtATime) {
    wait_set_clock(testsupport::fast_clock);
    const std::string a = app.file("a"), b = app.file("b");
    testsupport::write_file(a, "a");
    testsupport::write_file(b, "b");
    const char* plain[] = {a.c_str(), b.c_str()};
    const std::string a_gpg = a + ".gpg", b_gpg = b + ".gpg";
    const char* messages[] = {a_gpg.c_str(), b_gpg.c_str()};
    recipient_list* list = nullptr;
    recipients_new(&list);
    recipients_add(list, "R");
    struct Form {
        const char* name;
        std::function<engine_error()> run;
        const char* command;
        Words inputs, outputs;
    } forms[] = {
        {"encrypt", [&] { return op_encrypt_files(ctx, list, plain, 2, "ignored"); }, "--encrypt", {a, b}, {a_gpg, b_gpg}},
        {"symmetric", [&] { return op_encrypt_files(ctx, nullptr, plain, 2, "ignored"); }, "--symmetric", {a, b},
         {a_gpg, b_gpg}},
        {"decrypt", [&] { return op_decrypt_files(ctx, messages, 2, "ignored"); }, "--decrypt", {a_gpg, b_gpg}, {a, b}},
    };
    for (const auto& form : forms) {
        // The outputs exist beforehand, so success must replace them and a failure must leave
        // them.
        for (const auto& output : form.outputs) testsupport::write_file(output, "old");
        {
            // A failed first file ends the call: nothing is replaced.
            FakeEngine fake("exit 2\n");
            EXPECT_NE(form.run(), GPGME_No_Error) << form.name;
            // The engine ran once: the second file was never tried.
            EXPECT_EQ(fake.runs().size(), 1u) << form.name;
            for (const auto& output : form.outputs) EXPECT_EQ(testsupport::read_file(output), "old") << form.name;
        }
        // Answers yes to each overwrite question, since both outputs exist.
        Interaction handler{"y", {}, {}};
        ctx_set_interact_handler(ctx, Interaction::call, &handler);
        FakeEngine fake(k_every_success);
        ASSERT_EQ(form.run(), GPGME_No_Error) << form.name;
        const auto runs = fake.runs();
        ASSERT_EQ(runs.size(), 2u) << form.name;
        for (size_t i = 0; i < 2; ++i) {
            const Words& w = runs[i];
            EXPECT_TRUE(has(w, form.command)) << form.name;
            EXPECT_FALSE(has(w, "--encrypt-files") || has(w, "--decrypt-files")) << form.name;
            EXPECT_EQ(w.end()[-3], "--output") << form.name;
            EXPECT_EQ(w.end()[-2].rfind(app.path() + "/.pellucor-", 0), 0u) << form.name;
            EXPECT_EQ(w.back(), form.inputs[i]) << form.name;
            EXPECT_EQ(testsupport::read_file(form.outputs[i]), "") << form.name;  // moved into place
        }
        // Told of each file as the engine's several-files form would tell it.
        const std::string question = std::to_string(STATUS_GET_BOOL) + " openfile.overwrite.okay -";
        const std::string done = std::to_string(STATUS_FILE_DONE) + " - -";
        const std::string start = std::to_string(STATUS_FILE_START) + " - ";
        // For each file: FILE_START with the input name, the overwrite question, then FILE_DONE.
        EXPECT_EQ(handler.calls, (Words{start + form.inputs[0], question, done, start + form.inputs[1], question, done}))
            << form.name;
        // handler is local to this pass, so the context's pointer to it is cleared before it goes
        // out of scope.
        ctx_set_interact_handler(ctx, nullptr, nullptr);
    }
    recipients_release(list);
}

// After a refusal, the answer to the name question becomes the output: the target stays "old" and
// the file at the new name gets the result.
TEST_F(CryptoWords, AfterANoTheHandlerNamesTheOutput) {
    const std::string source = app.file("source.gpg"), target = app.file("target.out"), other = app.file("other.out");
    const std::string taken1 = app.file("taken1"), taken2 = app.file("taken2"), taken3 = app.file("taken3");
    const std::string folder = app.file("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    testsupport::write_file(source, "source");
    const char* names[] = {source.c_str()};
    recipient_list* list = nullptr;
    recipients_new(&list);
    recipients_add(list, "R");
    Interaction handler;
    ctx_set_interact_handler(ctx, Interaction::call, &handler);
    // Blanks and the line end around the name must be trimmed before use.
    const std::string padded = " " + other + " \r\n";
    for (const auto& op : file_operations(ctx, list, names, target)) {
        if (std::string(op.name).find("sign") != std::string::npos) continue;  // signing never asks
        testsupport::write_file(target, "old");
        // Three existing files to hand out as names.
        for (const auto& taken : {taken1, taken2, taken3}) testsupport::write_file(taken, "taken");
        {
            // The name given (blanks and line end trimmed) is written instead.
            handler = Interaction{"n", {}, {padded.c_str()}};
            FakeEngine fake(k_every_success);
            EXPECT_EQ(op.run(), GPGME_No_Error) << op.name;
            EXPECT_EQ(handler.calls, (Words{k_overwrite_question, k_name_question})) << op.name;
            ASSERT_EQ(fake.runs().size(), 1u) << op.name;
            EXPECT_EQ(testsupport::read_file(other), "") << op.name;
            EXPECT_EQ(testsupport::read_file(target), "old") << op.name;
            unlink(other.c_str());
        }
        struct Case {
            std::vector<const char*> names;
            engine_error expected;
            size_t questions;
        } cases[] = {
            // Every name given exists and is refused too: a few names, then no.
            {{taken1.c_str(), taken2.c_str(), taken3.c_str(), other.c_str()}, GPGME_Canceled, 7},
            {{source.c_str()}, GPGME_Invalid_Value, 2},  // the input itself
            {{folder.c_str()}, GPGME_File_Error, 2},
            {{""}, GPGME_Canceled, 2},
        };
        for (const auto& c : cases) {
            handler = Interaction{"n", {}, c.names};
            FakeEngine fake(k_every_success);
            EXPECT_EQ(op.run(), c.expected) << op.name << ": " << c.names[0];
            EXPECT_EQ(handler.calls.size(), c.questions) << op.name << ": " << c.names[0];
            // The engine never starts in any of these cases.
            EXPECT_TRUE(fake.runs().empty()) << op.name;
            for (const auto& taken : {taken1, taken2, taken3}) EXPECT_EQ(testsupport::read_file(taken), "taken");
            EXPECT_EQ(testsupport::read_file(target), "old") << op.name;
            EXPECT_EQ(testsupport::read_file(source), "source") << op.name;
            EXPECT_FALSE(testsupport::file_exists(other)) << op.name;
        }
    }
    // A folder as the target fails before anything is asked.
    const char* into_folder[] = {source.c_str()};
    // "y" would accept, but no question may come.
    handler = Interaction{"y", {}, {}};
    FakeEngine fake(k_every_success);
    // Checked for decryption and for encryption.
    EXPECT_EQ(op_decrypt_files(ctx, into_folder, 1, folder.c_str()), GPGME_File_Error);
    EXPECT_EQ(op_encrypt_files(ctx, list, into_folder, 1, folder.c_str()), GPGME_File_Error);
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_TRUE(fake.runs().empty());
    recipients_release(list);
}

TEST_F(CryptoWords, SeveralFilesDecryptionAsksTheNameOfAnUnknownSuffix) {
    // a.gpg has a suffix decryption can strip; b.dat does not, so its output must come from the
    // name question.
    const std::string known = app.file("a.gpg"), unknown = app.file("b.dat"), named = app.file("b.out");
    testsupport::write_file(known, "a");
    testsupport::write_file(unknown, "b");
    const char* messages[] = {known.c_str(), unknown.c_str()};
    const std::string start = std::to_string(STATUS_FILE_START) + " - ";
    const std::string done = std::to_string(STATUS_FILE_DONE) + " - -";
    {
        // Without a handler nothing can name it: the call fails there.
        FakeEngine fake(k_every_success);
        EXPECT_EQ(op_decrypt_files(ctx, messages, 2, nullptr), GPGME_Invalid_Value);
        // The first file has already run when the second fails, hence one run.
        EXPECT_EQ(fake.runs().size(), 1u);
        EXPECT_FALSE(testsupport::file_exists(named));
    }
    Interaction handler{"y", {}, {named.c_str()}};
    ctx_set_interact_handler(ctx, Interaction::call, &handler);
    {
        FakeEngine fake(k_every_success);
        EXPECT_EQ(op_decrypt_files(ctx, messages, 2, nullptr), GPGME_No_Error);
        ASSERT_EQ(fake.runs().size(), 2u);
        // The second run's input is the file with the unknown suffix.
        EXPECT_EQ(fake.runs()[1].back(), unknown);
        EXPECT_EQ(testsupport::read_file(named), "");
        // Known file: FILE_START, overwrite question, FILE_DONE; unknown file: FILE_START, name
        // question, FILE_DONE.
        EXPECT_EQ(handler.calls, (Words{start + known, k_overwrite_question, done, start + unknown, k_name_question, done}));
    }
    // A name that is another file's output is refused like any output.
    unlink(named.c_str());
    // The first file's output, a, given as the second file's name.
    const std::string first_output = app.file("a");
    handler = Interaction{"y", {}, {first_output.c_str()}};
    FakeEngine fake(k_every_success);
    EXPECT_EQ(op_decrypt_files(ctx, messages, 2, nullptr), GPGME_Invalid_Value);
    // Refused after the first file ran, as in the case without a handler.
    EXPECT_EQ(fake.runs().size(), 1u);
}

TEST_F(CryptoWords, SeveralFilesRefuseOutputsThatMeetBeforeAnythingRuns) {
    const auto path = [&](const char* name) { return app.file(name); };
    // Each case below would make two outputs collide with each other or with an input, through
    // plain names or links; all must be refused before the engine runs, with nothing in the
    // directory changed.
    for (const char* name : {"a", "a.gpg", "c", "x.gpg", "x.asc", "y.gpg"}) testsupport::write_file(path(name), name);
    ASSERT_EQ(symlink("c", path("b.gpg").c_str()), 0);  // b's output is the input c
    ASSERT_EQ(symlink("x", path("y").c_str()), 0);      // y's output is x's output
    recipient_list* list = nullptr;
    recipients_new(&list);
    recipients_add(list, "R");
    struct Case {
        bool encrypt;
        Words inputs;
    } cases[] = {
        {true, {path("a"), path("a.gpg")}},  // an output that is a later input
        {true, {path("a.gpg"), path("a")}},  // or an earlier one
        {true, {path("b"), path("c")}},
        {true, {path("a"), path("a")}},
        {false, {path("x.gpg"), path("x.asc")}},  // two messages, one output
        {false, {path("x.gpg"), path("y.gpg")}},
    };
    for (const auto& c : cases) {
        std::vector<const char*> names;
        for (const auto& input : c.inputs) names.push_back(input.c_str());
        const Words before = testsupport::files_in(app.path());
        FakeEngine fake(k_every_success);
        // This local count shadows the helper count inside the loop.
        const int count = static_cast<int>(names.size());
        EXPECT_EQ(c.encrypt ? op_encrypt_files(ctx, list, names.data(), count, nullptr)
                            : op_decrypt_files(ctx, names.data(), count, nullptr),
                  GPGME_Invalid_Value)
            << c.inputs[0] << " " << c.inputs[1];
        EXPECT_TRUE(fake.runs().empty()) << c.inputs[0];
        // The listing must match the one taken before the call.
        EXPECT_EQ(testsupport::files_in(app.path()), before) << c.inputs[0];
        for (const char* name : {"a", "a.gpg", "c", "x.gpg", "x.asc", "y.gpg"})
            EXPECT_EQ(testsupport::read_file(path(name)), name);
    }
    recipients_release(list);
}

namespace {

// A process that is gone or only waits to be reaped.
bool has_ended(pid_t pid) {
    // The process state is the field right after the closing parenthesis of the command name;
    // rfind takes the last ")" so a name holding parentheses cannot mislead. Finding no ")" at
    // all, as in an empty read, counts as ended; Z and X are a zombie and a dead process.
    const std::string stat = testsupport::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren == std::string::npos || stat.size() < paren + 3 || stat[paren + 2] == 'Z' || stat[paren + 2] == 'X';
}

}  // namespace

// The caller is a forked child; the engine it starts hangs after reporting its pid through the
// fake.
TEST_F(CryptoWords, AKilledCallerTakesItsEngineAlongAndItsOutputIsDestroyedLater) {
    const std::string message = app.file("m.gpg");
    testsupport::write_file(message, "message");
    const char* names[] = {message.c_str()};
    FakeEngine fake("tell-pid\nhang\n");
    const pid_t caller = fork();
    // _exit skips the atexit handlers and stdio flushing the child shares with the test process.
    if (caller == 0) _exit(op_decrypt_files(ctx, names, 1, nullptr) == GPGME_No_Error ? 0 : 1);
    ASSERT_GT(caller, 0);
    pid_t engine = -1;
    // Polls up to 1000 times 10 ms, about ten seconds, for the engine's pid.
    for (int i = 0; i < 1000 && engine <= 0; ++i) {
        usleep(10000);
        engine = fake.hold_pid();
    }
    ASSERT_GT(engine, 0);
    // The caller's plaintext output waits beside its target, marked with
    // the caller's pid.
    const std::string mark = ".pellucor-" + std::to_string(caller) + "-";
    const auto leftovers = [&] {
        Words found;
        for (const auto& name : testsupport::files_in(app.path()))
            if (name.rfind(mark, 0) == 0) found.push_back(name);
        return found;
    };
    // Exactly one such file while the caller lives.
    EXPECT_EQ(leftovers().size(), 1u);
    kill(caller, SIGKILL);
    // Reaping the caller makes sure it is gone before the engine is watched.
    ASSERT_EQ(waitpid(caller, nullptr, 0), caller);
    bool ended = false;
    // The same ten-second budget for the engine to end.
    for (int i = 0; i < 1000 && !(ended = has_ended(engine)); ++i) usleep(10000);
    EXPECT_TRUE(ended) << "the engine runs on without its caller";
    // A stray engine is killed so it does not outlive the test.
    if (!ended) kill(engine, SIGKILL);
    // The next output in that folder destroys what the dead caller left;
    // files of live processes and names not ours stay.
    const std::string live = app.file(".pellucor-" + std::to_string(getpid()) + "-000000000000");
    // Carries the prefix but not the pid form.
    const std::string other = app.file(".pellucor-notes");
    testsupport::write_file(live, "live");
    testsupport::write_file(other, "other");
    FakeEngine next(k_every_success);
    // A new decryption in the same folder does the clean-up.
    ASSERT_EQ(op_decrypt_files(ctx, names, 1, nullptr), GPGME_No_Error);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(testsupport::read_file(live), "live");
    EXPECT_EQ(testsupport::read_file(other), "other");
}
