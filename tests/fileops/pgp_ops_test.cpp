// The file operations against the real engine: their main paths, their
// questions and their failures. After every failure each file that was
// there is as it was.
#include "pgp_ops.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "engine_run.h"
#include "key.h"
#include "passphrase_cache.h"
#include "rich_keys.h"
#include "scripted_file_ops_ui.h"
#include "scripted_prompter.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testsupport::RecordedReport;
using testsupport::TempDir;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

namespace {

using Files = std::map<std::string, std::string>;

// Maps the name of each regular file directly in folder to its bytes, and does not descend into
// subfolders. Tests compare these snapshots before and after an operation to show that a failure
// changed, added and removed nothing.
Files files_of(const std::string& folder) {
    Files files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) files[e.path().filename().string()] = read_file(e.path().string());
    return files;
}

// A key this keyring has never seen, made once: a detached signature by it
// and a message only it can read.
struct Stranger {
    // A keyring of its own, kept apart from the keyring the tests use, so its key stays unknown to
    // them.
    TempDir home;
    std::string data = "stranger's words\n";
    std::string signature, message;
    Stranger() {
        // The home is limited to its owner before the engine uses it as a keyring.
        chmod(home.path().c_str(), 0700);
        write_file(home.file("params"),
                   "Key-Type: RSA\nKey-Length: 1024\nSubkey-Type: RSA\nSubkey-Length: 1024\n"
                   "Name-Real: Stranger\nName-Email: stranger@example.org\nExpire-Date: 0\n%commit\n");
        write_file(home.file("data"), data);
        const std::string& h = home.path();
        // The runs are chained with ||, so the first one that returns nonzero stops the rest and
        // throws. The steps are: make the key, make a detached signature of data, and encrypt data
        // to the new key.
        if (testsupport::run_gpg1(h, {"--batch", "--quick-random", "--gen-key", home.file("params")}) ||
            testsupport::run_gpg1(h, {"--batch", "--detach-sign", "-o", home.file("data.sig"), home.file("data")}) ||
            testsupport::run_gpg1(h, {"--batch", "--always-trust", "-r", "stranger@example.org", "--encrypt", "-o",
                                      home.file("data.gpg"), home.file("data")}))
            throw std::runtime_error("cannot make the stranger's files");
        signature = read_file(home.file("data.sig"));
        message = read_file(home.file("data.gpg"));
    }
};

const Stranger& stranger() {
    // A function-local static, so the key is made only once, on the first call, and every test
    // that calls this shares the same files.
    static const auto made = std::make_unique<Stranger>();
    return *made;
}

std::string keyid_of(const char* email) {
    // Takes the id of the first key in the listed key. The result is "" when no key lists for the
    // email.
    engine_key* k = testsupport::listed_key(email);
    std::string id = k ? k->keys[0].keyid : "";
    key_release(k);
    return id;
}

// The last 8 digits of the key id alice signs with.
std::string alice_signs_as() {
    engine_key* k = testsupport::listed_key("alice@example.org");
    // Takes the last key in the list. substr(8) of a 16-digit id keeps its last 8 digits, the form
    // that appears in verification remarks.
    std::string id = k ? k->keys.back().keyid.substr(8) : "";
    key_release(k);
    return id;
}

class FileOps : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts from a reset job. Row 7 is the list item each report must carry: see
        // the row check in SignEachTypeThenVerify.
        ASSERT_EQ(job.Reset(), GPGME_No_Error);
        job.listItem = 7;
    }
    std::string put(const std::string& name, const std::string& bytes) {
        write_file(dir.file(name), bytes);
        return dir.file(name);
    }
    // The next file: a new context, as the batch gives it.
    void next(int opType) {
        // Tests set options such as sigType, armorOutput and recipients before calling this, and
        // they rely on those options to hold for the operation that follows.
        ASSERT_EQ(job.Reset(), GPGME_No_Error);
        job.opType = opType;
    }
    void sign_as_alice() {
        job.signerKeys = {keyid_of("alice@example.org")};
        // signerKeys holds Alice's full key id, and useSigners switches signing on.
        job.useSigners = 1;
    }
    // doc.txt with Alice's binary detached signature beside it; the path.
    std::string detached_by_alice() {
        sign_as_alice();
        ui.signingPasswords = {"alice-pass"};
        const std::string data = put("doc.txt", "original\n");
        // sigType 1 without armor gives the binary detached form, written as doc.txt.sig. The
        // table in SignEachTypeThenVerify shows this.
        job.sigType = 1;
        job.armorOutput = 0;
        next(OP_SIGN);
        EXPECT_EQ(SignFile(job, data), 0);
        return data;
    }
    RecordedReport::Item last() const {
        const auto items = report.items();
        // With no report yet this gives an empty Item, so checks on status or target fail instead
        // of reading past an empty list.
        return items.empty() ? RecordedReport::Item{} : items.back();
    }

    testsupport::TestAppDir app;
    TempDir dir;
    testsupport::ScriptedFileOpsUi ui;
    ScriptedPrompter prompter;
    RecordedReport report;
    PassphraseCache cache;
    testsupport::ListedKeyNames names;
    // job takes references to the members above. Members are built in the order they are declared,
    // so it must stay declared after all of them.
    PgpJob job{ui, prompter, report, cache, names};
};

TEST(DecryptedName, StripsOnlyATrailingOpenPgpExtension) {
    // The extension is matched without regard to case, and only as the last extension of the file
    // name and only when a stem is left in front of it. Only that last extension is removed
    // ("a.gpg.asc" becomes "a.gpg"). "" means there is no decrypted name, as for ".gpg" alone, a
    // folder named ".gpg" or "x.gpg.bak".
    const std::pair<const char*, const char*> cases[] = {
        {"/d/x.gpg", "/d/x"},   {"/d/x.GPG", "/d/x"},      {"/d/x.Asc", "/d/x"},        {"/d/x.pgp", "/d/x"},
        {"/d/x.sIg", "/d/x"},   {"/d/x.gpg.bak", ""},      {"/d/x.gpgx", ""},           {"/d/x.bin", ""},
        {"/d/.gpg", ""},        {"/d.gpg/x", ""},          {"/d/a.gpg.asc", "/d/a.gpg"}, {"-r .gpg", "-r "},
    };
    for (const auto& [source, name] : cases) EXPECT_EQ(DecryptedName(source), name) << source;
}

// Every signature form names its output by type and armor, and verifies
// through the form the sign page gives it. The passphrase is asked once.
TEST_F(FileOps, SignEachTypeThenVerify) {
    // The name holds a leading dash, quotes and spaces. Signing and verifying must still pass it
    // to the engine as one path.
    const std::string source = put("-a \"b\" c.txt", "signed words\n");
    sign_as_alice();
    ui.signingPasswords = {"alice-pass"};
    // sigType and armor choose the output extension. detachedKind and signatureExtension are
    // passed on to VerifyFile. The last case gives the data file with both flags false, and the
    // .sig beside it must still be found.
    struct Case {
        int sigType;
        int armor;
        const char* ext;
        bool detachedKind, signatureExtension;
    } cases[] = {{0, 0, ".gpg", false, true}, {1, 0, ".sig", true, true}, {2, 0, ".asc", false, true},
                 {1, 1, ".asc", true, true}, {1, 0, ".sig", false, false}};
    for (const Case& c : cases) {
        job.armorOutput = c.armor;
        job.sigType = c.sigType;
        next(OP_SIGN);
        ASSERT_EQ(SignFile(job, source), 0) << c.ext;
        EXPECT_EQ(last().status, "签名成功");
        EXPECT_EQ(last().target, source + c.ext);
        EXPECT_EQ(last().row, 7);
        ASSERT_TRUE(file_exists(source + c.ext));

        next(OP_VERIFY);
        // A verification given neither flag is handed the data file, not the signature.
        const std::string verified = c.detachedKind || c.signatureExtension ? source + c.ext : source;
        ASSERT_EQ(VerifyFile(job, verified, c.detachedKind, c.signatureExtension), 0) << c.ext;
        EXPECT_EQ(last().status, "有效签名");
        EXPECT_EQ(last().remark, "有效签名,Alice Test <alice@example.org>,0x" + alice_signs_as());
        // Removing both outputs means no later case meets an earlier case's signature of the same
        // name.
        fs::remove(source + ".sig");
        fs::remove(source + ".asc");
    }
    // Five signatures but only one passphrase dialog: after the first answer, the cache supplies
    // the passphrase to each new context.
    EXPECT_EQ(ui.shown().size(), 1u);
    EXPECT_EQ(read_file(source), "signed words\n");
}

TEST_F(FileOps, WrongPassphraseThenRightForgetsTheCachedOne) {
    const std::string source = put("a.txt", "x\n");
    sign_as_alice();
    // The same source is signed twice, so the second run must replace the output without an
    // overwrite question.
    job.skipOverwriteCheck = 1;
    ui.signingPasswords = {"wrong", "alice-pass"};
    next(OP_SIGN);
    ASSERT_EQ(SignFile(job, source), 0);
    // The first dialog's answer is wrong, so a second dialog opens with the retry title, and the
    // right answer ends up in the cache.
    EXPECT_EQ(ui.titles(), (std::vector<std::string>{"输入签名用户密码", "密码错误从新输入签名用户密码"}));
    const std::string key = job.passphrase.keyId;
    // The cache is keyed by the 16-digit key id recorded in job.passphrase.
    ASSERT_EQ(key.size(), 16u);
    char kept[256];
    ASSERT_TRUE(cache.CopyInto(key, kept, sizeof kept));
    EXPECT_STREQ(kept, "alice-pass");

    // A stale passphrase from the cache is refused once, forgotten, and
    // the user asked again.
    cache.Store(key, "stale");
    ui.signingPasswords = {"alice-pass"};
    next(OP_SIGN);
    ASSERT_EQ(SignFile(job, source), 0);
    // A third dialog only: the stale cached passphrase counts as the first attempt without any
    // dialog, so the next dialog already has the retry title.
    EXPECT_EQ(ui.titles().back(), "密码错误从新输入签名用户密码");
    EXPECT_EQ(ui.titles().size(), 3u);
    ASSERT_TRUE(cache.CopyInto(key, kept, sizeof kept));
    EXPECT_STREQ(kept, "alice-pass");
}

TEST_F(FileOps, CancelledPassphraseStopsTheBatch) {
    // No signing passwords are scripted, so the passphrase dialog ends cancelled.
    const std::string source = put("a.txt", "x\n");
    put("a.txt.sig", "old signature");
    job.skipOverwriteCheck = 1;
    job.sigType = 1;
    job.armorOutput = 0;
    sign_as_alice();
    next(OP_SIGN);
    // The snapshot includes the old a.txt.sig, which must survive the cancelled signature byte for
    // byte.
    const Files before = files_of(dir.path());
    EXPECT_NE(SignFile(job, source), 0);
    EXPECT_EQ(last().status, "取消签名");
    EXPECT_EQ(last().target, "密码错误");
    EXPECT_EQ(job.stopBatch, 1);
    EXPECT_EQ(files_of(dir.path()), before);

    // Decryption alike, and a retry of the cancelled file asks again.
    job.recipients = {"alice@example.org"};
    next(OP_ENCRYPT);
    ASSERT_EQ(EncryptFile(job, source, false), 0);
    // stopBatch is cleared by hand, so the check after the decryption shows that the cancel sets
    // it again.
    job.stopBatch = 0;
    const Files encrypted = files_of(dir.path());
    next(OP_DECRYPT);
    // The plaintext is removed, so the decryption's output name is free and a failure cannot be
    // blamed on an existing file.
    fs::remove(source);
    EXPECT_NE(DecryptFile(job, source + ".gpg"), 0);
    EXPECT_EQ(last().status, "取消解密");
    EXPECT_EQ(last().target, "密码错误");
    EXPECT_EQ(job.stopBatch, 1);
    EXPECT_FALSE(file_exists(source));
    ASSERT_EQ(ui.shown().back().kind, "decrypt");
    EXPECT_EQ(ui.shown().back().title, "输入解密密码");
    ASSERT_EQ(ui.shown().back().recipients.size(), 1u);
    // The decryption dialog lists each recipient key, here Alice's, with her user id, the
    // algorithm and a hex id.
    EXPECT_EQ(ui.shown().back().recipients[0].rfind("Alice Test <alice@example.org> (RSA, 0x", 0), 0u);
    // Neither cancelled answer leaves anything in the cache.
    EXPECT_EQ(cache.Size(), 0u);
}

TEST_F(FileOps, EncryptDecryptWithSignature) {
    const std::string source = put("report 1.txt", "plain text\n");
    job.recipients = {"bob@example.org"};
    sign_as_alice();
    ui.signingPasswords = {"alice-pass"};
    next(OP_ENCRYPT);
    // true asks for a signature as well, so Alice's passphrase is needed. With armor left at the
    // fixture's setting, the output is .asc.
    ASSERT_EQ(EncryptFile(job, source, true), 0);
    EXPECT_EQ(last().status, "加密成功");
    EXPECT_EQ(last().target, source + ".asc");
    // The source is removed, so the decryption recreates it without an overwrite question.
    fs::remove(source);

    next(OP_DECRYPT);
    ASSERT_EQ(DecryptFile(job, source + ".asc"), 0);
    EXPECT_EQ(read_file(source), "plain text\n");
    const std::string id = alice_signs_as();
    EXPECT_EQ(last().status, "有效签名");
    EXPECT_EQ(last().target, source);
    // After a decryption, the remark puts the key id before the name and uses spaced commas,
    // unlike the verification remark.
    EXPECT_EQ(last().remark, "有效签名 , keyID 0x" + id + " , Alice Test <alice@example.org>");
    EXPECT_EQ(report.log().back(), last().remark);
}

TEST_F(FileOps, MissingKeysFailAndLeaveEverythingAsItWas) {
    const std::string source = put("a.txt", "x\n");
    const Files before = files_of(dir.path());
    // With an unknown recipient, the target still names the output that would have been written,
    // and no file appears.
    job.recipients = {"nobody@example.org"};
    next(OP_ENCRYPT);
    EXPECT_NE(EncryptFile(job, source, false), 0);
    EXPECT_EQ(last().status, "加密失败");
    EXPECT_EQ(last().target, source + ".asc");
    EXPECT_EQ(files_of(dir.path()), before);

    job.recipients = {"bob@example.org"};
    // A 40-digit signer id that is not in the keyring. The failure's target gives the missing
    // secret key as the reason, and nothing is written.
    job.signerKeys = {"0123456789ABCDEF0123456789ABCDEF01234567"};
    job.useSigners = 1;
    next(OP_ENCRYPT);
    EXPECT_NE(EncryptFile(job, source, true), 0);
    EXPECT_EQ(last().status, "加密失败");
    EXPECT_EQ(last().target, "没找到私钥");
    EXPECT_EQ(files_of(dir.path()), before);

    // A message for the stranger's key cannot be decrypted here. The last log entry starts with
    // the key type and id the message was encrypted for, and it says the secret key is
    // unavailable. The message file itself stays.
    const std::string message = put("s.gpg", stranger().message);
    const Files with_message = files_of(dir.path());
    next(OP_DECRYPT);
    EXPECT_NE(DecryptFile(job, message), 0);
    EXPECT_EQ(last().status, "解密失败");
    EXPECT_EQ(last().target, "没找到解密私钥");
    ASSERT_FALSE(report.log().empty());
    EXPECT_EQ(report.log().back().rfind("用RSA key加密, ID ", 0), 0u);
    EXPECT_NE(report.log().back().find("\"Invalid User ID\"\n解密失败.私钥不可用."), std::string::npos);
    EXPECT_EQ(files_of(dir.path()), with_message);
}

TEST_F(FileOps, VerificationFailures) {
    const std::string data = detached_by_alice();
    const std::string alice_sig = read_file(data + ".sig");

    // Tampered data.
    put("doc.txt", "tampered\n");
    Files before = files_of(dir.path());
    next(OP_VERIFY);
    EXPECT_NE(VerifyFile(job, data + ".sig", true, true), 0);
    EXPECT_NE(last().status, "有效签名");
    EXPECT_EQ(last().target, data);
    EXPECT_EQ(files_of(dir.path()), before);

    // A signature by an unknown key: its key id, no name.
    put("s.txt", stranger().data);
    put("s.txt.sig", stranger().signature);
    next(OP_VERIFY);
    EXPECT_NE(VerifyFile(job, dir.file("s.txt"), false, false), 0);
    EXPECT_EQ(last().status, "验证失败");
    EXPECT_EQ(last().remark.rfind("缺少密钥信息,未知签名用户,0x", 0), 0u);
    // Without the key, the remark can give only "0x" and the 8-digit short key id.
    EXPECT_EQ(last().remark.size(), std::string("缺少密钥信息,未知签名用户,0x").size() + 8);

    // Two signatures, one good and one bad: good enough, both described.
    put("doc.txt", "original\n");
    const std::string other = put("other.txt", "other words\n");
    job.signerKeys = {keyid_of("bob@example.org")};
    next(OP_SIGN);
    ASSERT_EQ(SignFile(job, other), 0);
    // Alice's signature of doc.txt followed by Bob's of other.txt. Checked against doc.txt, only
    // Alice's can be good.
    put("two.sig", alice_sig + read_file(other + ".sig"));
    next(OP_VERIFY);
    // With forceDetached set and no output path, the data file comes from the open dialog,
    // scripted to give doc.txt. The flag is cleared right after, so the later cases run without
    // it.
    job.outputPath.clear();
    job.forceDetached = 1;
    ui.openNames = {data};
    EXPECT_EQ(VerifyFile(job, dir.file("two.sig"), false, true), 0);
    job.forceDetached = 0;
    EXPECT_EQ(last().status, "有效签名");
    const std::string remark = last().remark;
    const std::string good = "有效签名,Alice Test <alice@example.org>,0x" + alice_signs_as();
    // The remark joins one description per signature with ';'. Their order is not fixed, so the
    // good one may be either half.
    const size_t split = remark.find(';');
    ASSERT_NE(split, std::string::npos);
    EXPECT_TRUE(remark.substr(0, split) == good || remark.substr(split + 1) == good) << remark;
    EXPECT_NE(remark.find("无效签名,Bob Test <bob@example.org>,0x"), std::string::npos) << remark;

    // No signature at all.
    const std::string plain = put("plain.asc", "no signature here\n");
    before = files_of(dir.path());
    next(OP_VERIFY);
    EXPECT_NE(VerifyFile(job, plain, false, true), 0);
    EXPECT_EQ(last().status, "未找到签名");
    EXPECT_EQ(files_of(dir.path()), before);

    // Missing data of a detached signature: asked for, cancelled.
    fs::rename(data, dir.file("elsewhere"));
    next(OP_VERIFY);
    EXPECT_NE(VerifyFile(job, data + ".sig", true, true), 0);
    EXPECT_EQ(ui.shown().back().kind, "open");
    EXPECT_EQ(ui.shown().back().title, "选择数据文件");
    EXPECT_EQ(ui.shown().back().detail, "doc.txt");
    EXPECT_EQ(last().status, "取消验证");
    // Missing signature of a data file alike.
    next(OP_VERIFY);
    // The moved data has no signature beside it, so the dialog asks for a signature file instead,
    // and it too is cancelled.
    EXPECT_NE(VerifyFile(job, dir.file("elsewhere"), false, false), 0);
    EXPECT_EQ(ui.shown().back().title, "选择签名文件");
    EXPECT_EQ(last().status, "取消验证");
}

TEST_F(FileOps, BadSignature) {
    const std::string data = detached_by_alice();
    put("doc.txt", "tampered\n");
    next(OP_VERIFY);
    // The same tampering as in VerificationFailures, but here the exact bad-signature status is
    // required.
    EXPECT_NE(VerifyFile(job, data + ".sig", true, true), 0);
    EXPECT_EQ(last().status, "签名错误");
}

TEST_F(FileOps, OverwriteAnswers) {
    const std::string source = put("a.txt", "new\n");
    put("a.txt.asc", "old");
    job.recipients = {"bob@example.org"};
    const Files before = files_of(dir.path());
    // No, then the name dialog cancelled.
    next(OP_ENCRYPT);
    // With no answer scripted, the overwrite question counts as No. The name dialog that follows
    // has no name scripted, so it is cancelled.
    EXPECT_NE(EncryptFile(job, source, false), 0);
    EXPECT_EQ(last().status, "取消加密");
    EXPECT_EQ(last().target, "取消加密");
    EXPECT_EQ(ui.shown().back().title, "请输入加密文件名称");
    EXPECT_EQ(files_of(dir.path()), before);
    // No, then the source itself as the name: refused.
    ui.saveNames = {source};
    // The source's own path given as the output name must be refused, not used.
    next(OP_ENCRYPT);
    EXPECT_NE(EncryptFile(job, source, false), 0);
    EXPECT_EQ(last().status, "加密失败");
    EXPECT_EQ(files_of(dir.path()), before);
    // No, then another name.
    ui.saveNames = {dir.file("other.asc")};
    next(OP_ENCRYPT);
    // A new name is taken, and the existing a.txt.asc keeps its "old" bytes.
    EXPECT_EQ(EncryptFile(job, source, false), 0);
    EXPECT_EQ(last().target, dir.file("other.asc"));
    EXPECT_EQ(read_file(dir.file("a.txt.asc")), "old");
    // Yes.
    prompter.Answer({ANSWER_YES});
    next(OP_ENCRYPT);
    EXPECT_EQ(EncryptFile(job, source, false), 0);
    // The file now holds the engine's armored output, recognised by its comment header line.
    EXPECT_NE(read_file(dir.file("a.txt.asc")).find("\nComment: Generated by GPG 1.4.9\n"), std::string::npos);
    // Without the question when the page says so.
    put("a.txt.asc", "old");
    // The number of questions asked so far. With skipOverwriteCheck set, it must not grow.
    const size_t asked = prompter.Shown().size();
    job.skipOverwriteCheck = 1;
    next(OP_ENCRYPT);
    EXPECT_EQ(EncryptFile(job, source, false), 0);
    EXPECT_NE(read_file(dir.file("a.txt.asc")), "old");
    EXPECT_EQ(prompter.Shown().size(), asked);

    // Decryption: No and cancel leave the existing plaintext alone.
    put("a.txt", "existing\n");
    const Files plain = files_of(dir.path());
    next(OP_DECRYPT);
    // Decrypting a.txt.asc would write a.txt. The question gets no answer, so it counts as No, and
    // no names are left for the name dialog, so the whole operation is cancelled.
    EXPECT_NE(DecryptFile(job, dir.file("a.txt.asc")), 0);
    EXPECT_EQ(last().status, "取消解密");
    EXPECT_EQ(files_of(dir.path()), plain);
}

TEST_F(FileOps, DecryptionNeverWritesOverItsSource) {
    job.recipients = {"bob@example.org"};
    job.armorOutput = 0;
    const std::string source = put("x.bin", "secret\n");
    next(OP_ENCRYPT);
    ASSERT_EQ(EncryptFile(job, source, false), 0);
    // The ciphertext takes the source's name x.bin, which has no OpenPGP extension, so no output
    // name can be derived from it.
    fs::rename(source + ".gpg", source);
    const Files before = files_of(dir.path());
    // A name without an OpenPGP extension: asked; the source is refused.
    ui.saveNames = {source};
    next(OP_DECRYPT);
    EXPECT_NE(DecryptFile(job, source), 0);
    EXPECT_EQ(ui.shown().back().title, "选择输出文件名");
    EXPECT_EQ(last().status, "解密失败");
    EXPECT_EQ(files_of(dir.path()), before);
    // The source is refused as output before any overwrite question is asked.
    EXPECT_TRUE(prompter.Shown().empty());
    // Cancelled: nothing is written.
    next(OP_DECRYPT);
    EXPECT_NE(DecryptFile(job, source), 0);
    EXPECT_EQ(last().status, "取消解密");
    EXPECT_EQ(files_of(dir.path()), before);
    // Another name.
    ui.saveNames = {dir.file("out")};
    next(OP_DECRYPT);
    EXPECT_EQ(DecryptFile(job, source), 0);
    EXPECT_EQ(last().status, "解密成功");
    EXPECT_EQ(read_file(dir.file("out")), "secret\n");
    // Upper-case extension.
    fs::rename(source, dir.file("y.GPG"));
    next(OP_DECRYPT);
    EXPECT_EQ(DecryptFile(job, dir.file("y.GPG")), 0);
    EXPECT_EQ(read_file(dir.file("y")), "secret\n");
}

TEST_F(FileOps, TamperedMessageFailsAndKeepsTheOldPlaintextAsItWas) {
    job.recipients = {"bob@example.org"};
    job.armorOutput = 0;
    const std::string source = put("m.txt", std::string(3000, 'q'));
    next(OP_ENCRYPT);
    ASSERT_EQ(EncryptFile(job, source, false), 0);
    std::string cipher = read_file(source + ".gpg");
    // One bit is flipped 30 bytes from the end, so the decryption must fail.
    cipher[cipher.size() - 30] ^= 0x40;
    put("m.txt.gpg", cipher);
    put("m.txt", "old plaintext");
    // Read-only: the user agrees to replace it and to clear the bit, then
    // the decryption fails; the bit comes back too.
    ASSERT_EQ(chmod(source.c_str(), 0444), 0);
    // The first Yes agrees to replace the plaintext, the second to clear its read-only bit. After
    // the failure, both the content and the 0444 mode must be back.
    prompter.Answer({ANSWER_YES, ANSWER_YES});
    const Files before = files_of(dir.path());
    next(OP_DECRYPT);
    EXPECT_NE(DecryptFile(job, source + ".gpg"), 0);
    EXPECT_EQ(last().status, "解密失败");
    EXPECT_EQ(files_of(dir.path()), before);
    EXPECT_EQ(prompter.Shown().size(), 2u);
    struct stat st;
    ASSERT_EQ(stat(source.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST_F(FileOps, PasswordEncryption) {
    const std::string source = put("p.txt", "by password\n");
    const Files before = files_of(dir.path());
    next(OP_ENCRYPT);
    // No password is scripted, so the password dialog, shown with its own title, is cancelled and
    // nothing is written.
    EXPECT_NE(EncryptFileWithPassword(job, source), 0);
    EXPECT_EQ(last().status, "取消加密");
    EXPECT_EQ(ui.shown().back().title, "普通密码加密");
    EXPECT_EQ(files_of(dir.path()), before);
    // The engine reads one line: a password with a line break is refused,
    // never cut short to its first line.
    ui.signingPasswords = {"ab\ncd"};
    next(OP_ENCRYPT);
    EXPECT_NE(EncryptFileWithPassword(job, source), 0);
    EXPECT_EQ(last().status, "加密失败");
    EXPECT_EQ(files_of(dir.path()), before);

    // A chosen name is taken as it stands, quotes and all: the file of the
    // name without them is not replaced.
    put("p.txt.asc", "earlier output");
    put("out", "not to be replaced");
    ui.signingPasswords = {"口令 0"};
    ui.saveNames = {dir.file("out\"")};
    // The No declines to replace p.txt.asc. The name dialog then gives a name ending in a quote
    // character.
    prompter.Answer({ANSWER_NO});
    next(OP_ENCRYPT);
    ASSERT_EQ(EncryptFileWithPassword(job, source), 0);
    EXPECT_EQ(last().target, dir.file("out\""));
    EXPECT_EQ(read_file(dir.file("out")), "not to be replaced");
    EXPECT_EQ(read_file(source + ".asc"), "earlier output");
    // These removals let the next run write p.txt.asc afresh, without a question.
    fs::remove(dir.file("out\""));
    fs::remove(dir.file("out"));
    fs::remove(source + ".asc");

    ui.signingPasswords = {"口令 1"};
    // With deleteSource set, a successful encryption removes the source and sets sourceDestroyed.
    job.deleteSource = 1;
    next(OP_ENCRYPT);
    ASSERT_EQ(EncryptFileWithPassword(job, source), 0);
    EXPECT_EQ(last().status, "加密成功");
    EXPECT_EQ(last().target, source + ".asc");
    EXPECT_FALSE(file_exists(source));
    EXPECT_EQ(job.sourceDestroyed, 1);

    ui.decryptionPasswords = {"口令 1"};
    next(OP_DECRYPT);
    ASSERT_EQ(DecryptFile(job, source + ".asc"), 0);
    EXPECT_EQ(read_file(source), "by password\n");
    // A password typed for a password-encrypted file is not kept in the cache.
    EXPECT_EQ(cache.Size(), 0u);
}

// The source of an encryption goes only after its output is safely there.
TEST_F(FileOps, FullDiskKeepsTheSourceToBeDeleted) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string small = dir.file("small");
    mkdir(small.c_str(), 0700);
    // The 64 KiB tmpfs holds the 40 KiB source, and too little room is left for an encrypted copy
    // of it, so the output cannot be completed.
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount tmpfs";
    std::string noise(40 << 10, '\0');
    // The bytes vary instead of repeating one value, so compression cannot bring the output down
    // to the room that is left.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 7919 % 251 ^ i >> 7);
    const std::string source = small + "/big.bin";
    write_file(source, noise);
    job.recipients = {"bob@example.org"};
    job.deleteSource = 1;
    job.armorOutput = 0;
    const Files before = files_of(small);
    next(OP_ENCRYPT);
    EXPECT_NE(EncryptFile(job, source, false), 0);
    EXPECT_EQ(last().status, "加密失败");
    EXPECT_EQ(files_of(small), before);
    // Neither the key path nor the password path below may remove the source, or leave a partial
    // output, when writing the output fails.
    EXPECT_EQ(job.sourceDestroyed, 0);
    ui.signingPasswords = {"pw"};
    next(OP_ENCRYPT);
    EXPECT_NE(EncryptFileWithPassword(job, source), 0);
    EXPECT_EQ(files_of(small), before);
    umount(small.c_str());
}

// An engine that reports success but leaves no OpenPGP data is not trusted
// with the source. Paths reach it as whole words.
TEST(FileOpsOnAFakeEngine, SourceStaysUnlessItsEncryptedFormIsThere) {
    testsupport::TestAppDir app(testsupport::Engine::Fake);
    TempDir dir;
    testsupport::ScriptedFileOpsUi ui;
    ScriptedPrompter prompter;
    RecordedReport report;
    PassphraseCache cache;
    testsupport::ListedKeyNames names;
    PgpJob job{ui, prompter, report, cache, names};
    // The scripted engine reports success and exits 0 without writing any output.
    testsupport::FakeEngine fake("status BEGIN_ENCRYPTION 2 9\nstatus END_ENCRYPTION\nexit 0\n");
    // The leading dash, quotes and spaces in the name show whether the path reaches the engine as
    // one argument.
    const std::string source = dir.file("-x \"y\" z.txt");
    write_file(source, "keep me");
    job.recipients = {"bob@example.org"};
    job.deleteSource = 1;
    job.armorOutput = 0;
    ui.signingPasswords = {"pw"};
    // Each pass tries one path: key encryption, then password encryption with "pw". Both must keep
    // the source and pass its path whole to the engine.
    for (const bool password : {false, true}) {
        ASSERT_EQ(job.Reset(), GPGME_No_Error);
        password ? EncryptFileWithPassword(job, source) : EncryptFile(job, source, false);
        EXPECT_EQ(read_file(source), "keep me") << password;
        EXPECT_EQ(job.sourceDestroyed, 0) << password;
        const std::vector<std::string> words = fake.last_argv();
        EXPECT_NE(std::find(words.begin(), words.end(), source), words.end()) << password;
    }
}

}  // namespace
