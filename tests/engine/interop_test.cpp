// Keys and messages of the system's gpg 2.2 through the bridge, and the
// bridge's output read by gpg 2.2.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app_paths.h"
#include "context.h"
#include "decrypt.h"
#include "encrypt.h"
#include "engine_run.h"
#include "export.h"
#include "key.h"
#include "sign.h"
#include "test_support.h"
#include "verify.h"

using testsupport::TempDir;
using testsupport::TestAppDir;
using testsupport::read_file;
using testsupport::write_file;

namespace {

constexpr const char* k_gpg2 = "/usr/bin/gpg";

// Wraps s in single quotes for the shell and turns each embedded quote into '\'' (close, escaped
// quote, reopen). For example, a'b becomes 'a'\''b', so a path with spaces or quotes reaches gpg
// as one word.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A home of gpg 2.2 with an RSA key (dave) and an ECC key (eve).
class Gpg2 {
public:
    // Both keys are generated once per fixture. ok stays false if either generation exits
    // non-zero, and SetUp asserts on it. The home is first limited to its owner, since gpg checks
    // its home directory's permissions.
    Gpg2() {
        chmod(home_.path().c_str(), 0700);
        ok = run("--quick-gen-key 'Dave Two <dave@example.org>' default default never") &&
             run("--quick-gen-key 'Eve Curve <eve@example.org>' future-default default never");
    }
    // Stops the daemons gpg started for this home so they do not outlive the temporary directory.
    // Failures are ignored.
    ~Gpg2() { std::system(("gpgconf --homedir " + quoted(home_.path()) + " --kill all 2>/dev/null").c_str()); }
    // Runs gpg 2.2 with words after its fixed options; input from a file
    // named "in", output to "out".
    bool run(const std::string& words, const std::string& input = "") {
        // The input file is rewritten on every call, so a command with no input reads an empty
        // file rather than the previous run's input.
        write_file(home_.file("in"), input);
        // Batch mode, --yes, the loopback pinentry with an empty passphrase and the always trust
        // model let every command run without prompts. They also let gpg encrypt to keys imported
        // from the bridge without any certification.
        const std::string cmd = std::string(k_gpg2) + " --homedir " + quoted(home_.path()) +
                                " --batch --yes --pinentry-mode loopback --passphrase '' --trust-model always " +
                                words + " < " + quoted(home_.file("in")) + " > " + quoted(home_.file("out")) +
                                " 2>/dev/null";
        // Success means only that the shell's exit status was zero. stderr is discarded, so any
        // failure shows up only as false.
        return std::system(cmd.c_str()) == 0;
    }
    // Returns what the last run wrote. If that run failed before writing, this is whatever an
    // earlier run left.
    std::string out() const { return read_file(home_.file("out")); }
    bool ok = false;

private:
    // Serves as gpg's home and also holds the "in" and "out" files used by run.
    TempDir home_;
};

// Gives "" for a null handle or zero length, so callers can compare output directly even when an
// operation wrote nothing.
std::string text_of(const engine_data* d) { return d && d->len ? std::string(d->data, d->len) : ""; }

// Runs one bridge operation on data; the output text or the error.
template <typename Op>
std::string through(engine_ctx* ctx, const std::string& input, Op op, engine_error* err) {
    engine_data* in = nullptr;
    engine_data* out = nullptr;
    data_new_from_mem(&in, input.data(), input.size(), true);
    data_new(&out);
    *err = op(ctx, in, out);
    // The text is copied out before both handles are released. The caller still sees the
    // operation's result through err.
    std::string text = text_of(out);
    data_release(in);
    data_release(out);
    return text;
}

// Feeds keys to the bridge's own engine with --import into the bridge's home. An error from
// running the engine is returned as is; otherwise a non-zero exit code becomes
// GPGME_General_Error.
engine_error import_into_bridge(const std::string& keys) {
    testsupport::EngineRun run;
    run.begin();
    run.words({"--homedir", engine_home_dir().c_str(), "--import"});
    run.input(keys);
    const engine_error err = run.run();
    return err ? err : (run.exit_code() == 0 ? GPGME_No_Error : GPGME_General_Error);
}

// Returns the armored public export of one name, or "" when nothing was exported. Errors from
// these calls are not checked, so an empty result is what a caller would notice.
std::string export_from_bridge(const char* name) {
    engine_ctx* ctx = nullptr;
    ctx_new(&ctx);
    ctx_set_option(ctx, CTX_OPT_ARMOR, 1);
    recipient_list* names = nullptr;
    recipients_new(&names);
    recipients_add(names, name);
    engine_data* out = nullptr;
    data_new(&out);
    op_export(ctx, names, out);
    std::string text = text_of(out);
    data_release(out);
    recipients_release(names);
    ctx_release(ctx);
    return text;
}

// Each test starts with dave's public key in the bridge and the public keys of the bridge's alice
// and bob in gpg 2.2, so messages can cross in both directions. Members are built in declaration
// order, so app exists before gpg2 generates its keys.
class Interop : public ::testing::Test {
protected:
    void SetUp() override {
        // The Gpg2 member has already tried to generate its keys by now. The skip comes first so
        // that a missing binary is not reported as a failed generation.
        if (access(k_gpg2, X_OK) != 0) GTEST_SKIP() << "gpg 2.2 is not installed";
        ASSERT_TRUE(gpg2.ok);
        ASSERT_TRUE(gpg2.run("--armor --export dave@example.org"));
        ASSERT_EQ(import_into_bridge(gpg2.out()), GPGME_No_Error);
        // The two armored exports are concatenated and imported by gpg in a single run.
        ASSERT_TRUE(gpg2.run("--import", export_from_bridge("bob@example.org") + export_from_bridge("alice@example.org")));
        ctx_new(&ctx);
    }
    void TearDown() override { ctx_release(ctx); }
    TestAppDir app;
    Gpg2 gpg2;
    engine_ctx* ctx = nullptr;
};

}  // namespace

TEST_F(Interop, MessagesFromGpg2DecryptAndVerify) {
    engine_error err;
    // gpg 2.2 holds only bob's public key. The bridge must open the message with the secret part
    // it keeps.
    ASSERT_TRUE(gpg2.run("--armor -r bob@example.org --encrypt", "to bob from 2.2\n"));
    EXPECT_EQ(through(ctx, gpg2.out(), op_decrypt, &err), "to bob from 2.2\n");
    EXPECT_EQ(err, GPGME_No_Error);

    ASSERT_TRUE(gpg2.run("--armor --cipher-algo AES256 --passphrase pw2 --symmetric", "password text"));
    // The symmetric message needs pw2, which reaches the bridge only through the context.
    ctx_set_passphrase(ctx, "pw2");
    EXPECT_EQ(through(ctx, gpg2.out(), op_decrypt, &err), "password text");
    EXPECT_EQ(err, GPGME_No_Error);

    struct Case {
        const char* words;
        bool detached;
    } cases[] = {{"-u dave@example.org --armor --sign", false},
                 {"-u dave@example.org --clearsign", false},
                 {"-u dave@example.org --armor --detach-sign", true}};
    const std::string data = "signed by 2.2\n";
    for (const auto& c : cases) {
        ASSERT_TRUE(gpg2.run(c.words, data)) << c.words;
        engine_data* sig = nullptr;
        engine_data* text = nullptr;
        const std::string signature = gpg2.out();
        data_new_from_mem(&sig, signature.data(), signature.size(), true);
        // Only the detached case gets a second handle holding the signed text. For inline and
        // clear signatures, text stays null and the signed text comes from sig itself.
        if (c.detached) data_new_from_mem(&text, data.data(), data.size(), true);
        engine_signature* sigs = nullptr;
        EXPECT_EQ(op_verify(ctx, sig, text, &sigs), GPGME_No_Error) << c.words;
        ASSERT_NE(sigs, nullptr) << c.words;
        // Only the first entry of the returned list is checked; gpg makes one signature per case.
        EXPECT_EQ(sigs->status, SIG_STATUS_GOOD) << c.words;
        EXPECT_NE(sigs->uid.find("dave@example.org"), std::string::npos);
        signature_release(sigs);
        data_release(sig);
        data_release(text);
    }
}

TEST_F(Interop, BridgeOutputReadsInGpg2) {
    recipient_list* dave = nullptr;
    recipients_new(&dave);
    recipients_add(dave, "dave@example.org");
    // dave's key reached the bridge without any trust, so always-trust is needed for encryption to
    // it to go ahead.
    ctx_set_option(ctx, CTX_OPT_ALWAYS_TRUST, 1);
    ctx_set_option(ctx, CTX_OPT_ARMOR, 1);
    engine_error err;
    const std::string message =
        through(ctx, "to dave from 1.4\n", [dave](engine_ctx* c, engine_data* in, engine_data* out) {
            return op_encrypt(c, dave, in, out);
        }, &err);
    ASSERT_EQ(err, GPGME_No_Error);
    // gpg decrypts with dave's secret key, made with an empty passphrase, so no passphrase is
    // passed here.
    ASSERT_TRUE(gpg2.run("--decrypt", message));
    EXPECT_EQ(gpg2.out(), "to dave from 1.4\n");

    engine_key* alice = testsupport::listed_key("alice@example.org", 1);
    ASSERT_NE(alice, nullptr);
    signers_add(ctx, alice);
    key_release(alice);
    // alice's secret key needs "alice-pass", which is set on the context before signing.
    ctx_set_passphrase(ctx, "alice-pass");
    const std::string clear = through(ctx, "signed by 1.4\n", [](engine_ctx* c, engine_data* in, engine_data* out) {
        return op_sign(c, in, out, SIGN_CLEAR);
    }, &err);
    ASSERT_EQ(err, GPGME_No_Error);
    // gpg's exit status decides the result, and it can verify only because alice's public key was
    // imported in SetUp.
    EXPECT_TRUE(gpg2.run("--verify", clear));
    recipients_release(dave);
}

TEST_F(Interop, EccKeysAndMessagesGiveClearErrors) {
    ASSERT_TRUE(gpg2.run("--armor --export eve@example.org"));
    EXPECT_NE(import_into_bridge(gpg2.out()), GPGME_No_Error);  // this engine cannot use the key

    recipient_list* eve = nullptr;
    recipients_new(&eve);
    recipients_add(eve, "eve@example.org");
    ctx_set_option(ctx, CTX_OPT_ALWAYS_TRUST, 1);
    engine_error err;
    // eve's key never reached the bridge, so encryption fails at recipient selection.
    through(ctx, "x", [eve](engine_ctx* c, engine_data* in, engine_data* out) { return op_encrypt(c, eve, in, out); },
            &err);
    EXPECT_EQ(err, GPGME_Inv_Recipients);
    recipients_release(eve);

    ASSERT_TRUE(gpg2.run("--armor -r eve@example.org --encrypt", "for eve"));
    // Only some error is required here, not a particular one.
    through(ctx, gpg2.out(), op_decrypt, &err);
    EXPECT_NE(err, GPGME_No_Error);

    ASSERT_TRUE(gpg2.run("-u eve@example.org --clearsign", "signed by eve"));
    engine_data* sig = nullptr;
    const std::string signature = gpg2.out();
    data_new_from_mem(&sig, signature.data(), signature.size(), true);
    engine_signature* sigs = nullptr;
    // The return value is not checked. What matters is that a signature entry still comes back and
    // its status is not good.
    op_verify(ctx, sig, nullptr, &sigs);
    ASSERT_NE(sigs, nullptr);
    EXPECT_NE(sigs->status, SIG_STATUS_GOOD);
    signature_release(sigs);
    data_release(sig);
}
