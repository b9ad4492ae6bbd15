// The batch's passphrase cache and the texts of passphrase requests.
#include <gtest/gtest.h>

#include <string>

#include "passphrase_cache.h"
#include "passphrase_prompt.h"
#include "scripted_file_ops_ui.h"

namespace {

// Answers with a name only for key id 1111222233334444 and nullopt for any other id, so the cases
// cover both a key the keyring names and a key it does not.
class FixedNames : public KeyNames {
public:
    std::optional<std::string> UserId(const std::string& key_id) override {
        if (key_id == "1111222233334444") return std::string("张三 <zs@example.org>");
        return std::nullopt;
    }
};

TEST(PassphraseCache, KeepsReplacesAndForgets) {
    PassphraseCache cache;
    // The buffer holds 8 bytes, and "unset" is its starting text, so a refused copy can be seen to
    // leave it unchanged.
    char buffer[8] = "unset";
    EXPECT_FALSE(cache.CopyInto("A", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "unset");
    cache.Store("A", "密码");
    // Storing under an existing key replaces the old value: A later reads back "pw" and not the
    // first passphrase.
    cache.Store("A", "pw");
    // "too-long-for-it" has 15 characters and cannot fit in 8 bytes with its terminator. It is
    // stored anyway, but CopyInto refuses it and the buffer keeps "pw".
    cache.Store("B", "too-long-for-it");
    ASSERT_TRUE(cache.CopyInto("A", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "pw");
    EXPECT_FALSE(cache.CopyInto("B", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "pw");
    cache.Forget("A");
    EXPECT_FALSE(cache.CopyInto("A", buffer, sizeof buffer));
    // Only B is left after A is forgotten. The Size of 1 shows that a passphrase too long to copy
    // out still counts as an entry.
    EXPECT_EQ(cache.Size(), 1u);
    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
}

TEST(PassphrasePrompt, TextKindAndKeyOfEachRequest) {
    FixedNames names;
    // Each description has three lines: the request kind, the user id hint and the passphrase
    // info. In the expected text, algorithm 1 gives "RSA key" and 17 gives "DSA key". When the two
    // ids in the info differ, the text shows the last 8 digits of each. Hints and infos in
    // brackets fall back to the bracketed default lines, and so does info that does not match.
    struct Case {
        const char* description;
        int kind;
        const char* key_id;
        const char* text;
    } cases[] = {
        {"ENTER_PASSPHRASE\n1111222233334444 raw\n1111222233334444 1111222233334444 1 0", 0, "1111222233334444",
         "您必须输入密码来解锁私钥\n用户密钥: \"张三 <zs@example.org>\"\nRSA key, ID 1111222233334444\n"},
        {"TRY_AGAIN\nAAAABBBBCCCCDDDD Bob <b@x>\nAAAABBBBCCCCDDDD 9999888877776666 17 0", 1, "AAAABBBBCCCCDDDD",
         "您必须输入密码来解锁私钥\n用户密钥: \"Bob <b@x>\"\nDSA key, ID CCCCDDDD (主键ID 77776666)\n"},
        {"ENTER_PASSPHRASE\n[User ID hint missing]\n9 3 2", 0, "",
         "您必须输入密码来解锁私钥\n用户密钥: [缺少用户ID线索]\n      [缺少密码信息]\n"},
        {"SOMETHING\n[User ID hint missing]\n[passphrase info missing]", 2, "",
         "您必须输入密码来解锁私钥\n用户密钥: [缺少用户ID线索]\n      [缺少密码信息]\n"},
    };
    for (const Case& c : cases) {
        const PassphrasePrompt p = BuildPassphrasePrompt(c.description, names);
        EXPECT_EQ(p.kind, c.kind) << c.description;
        EXPECT_EQ(p.keyId, c.key_id) << c.description;
        EXPECT_EQ(p.text, c.text) << c.description;
    }
}

}  // namespace
