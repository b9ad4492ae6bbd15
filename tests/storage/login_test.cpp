// The login password and the database key change, without windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <sys/stat.h>

#include "config.h"
#include "key_store_db.h"
#include "login.h"
#include "storage_fixture.h"
#include "test_support.h"

namespace {

// Answers the rules' questions from a script and records what was shown.
struct ScriptedUi : LoginUi {
    // Consumed front to back by AskFactor. An empty queue answers as a cancelled dialog.
    std::deque<std::string> factors;
    // Pairs of old and new password, consumed one per AskPasswordChange. An empty queue cancels.
    std::deque<std::pair<std::string, std::string>> changes;
    std::vector<std::string> shown;
    // Runs only when a factor is about to be returned. This lets a test change the file system in
    // the middle of ChangeDatabaseKey.
    std::function<void()> while_asking_factor;

    bool AskLoginPassword(const std::string&, std::string&) override { return false; }
    bool AskPasswordChange(std::string& old_password, std::string& new_password) override {
        if (changes.empty()) return false;
        std::tie(old_password, new_password) = changes.front();
        changes.pop_front();
        return true;
    }
    bool AskFactor(std::string& factor) override {
        if (factors.empty()) return false;
        if (while_asking_factor) while_asking_factor();
        factor = factors.front();
        factors.pop_front();
        return true;
    }
    void ShowMessage(const std::string& text) override { shown.push_back(text); }
};

class LoginTest : public ::testing::Test {
protected:
    // The config's DBKey and the key the database is created with come from the same factor, so
    // both agree at the start of every test.
    void SetUp() override {
        IniWrite("Database Settings", "DBKey", DbKeyFromFactor("first factor"));
        storagetest::open_fresh(store_, db_path(), current_key());
    }
    std::string db_path() const { return app_.file("Tessfold.dat"); }
    std::string current_key() { return DatabaseKey(ReadSetting("Database Settings", "DBKey")); }
    // Uses a separate store on the same file, so the result shows which key the file on disk
    // accepts, whatever state store_ is in.
    bool opens_with(const std::string& key) {
        CKeyStoreDb other;
        other.OpenStore(db_path(), key);
        return other.IsOpen();
    }

    testsupport::TestAppDir app_{testsupport::Engine::Fake, false};
    CKeyStoreDb store_;
    ScriptedUi ui_;
};

}  // namespace

// The stored form must carry the hash prefix and not the plain text. A trailing space or an empty
// string must not verify. Two hashes of one input differ because each gets its own salt.
TEST_F(LoginTest, PasswordIsKeptAsASaltedHash) {
    ASSERT_TRUE(SetLoginPassword(store_, "open sesame"));
    const std::string stored = *store_.StoredPassword();
    EXPECT_TRUE(stored.rfind("pbkdf2-sha256$", 0) == 0) << stored;
    EXPECT_EQ(stored.find("open sesame"), std::string::npos);
    EXPECT_TRUE(VerifyLoginPassword(store_, "open sesame"));
    EXPECT_FALSE(VerifyLoginPassword(store_, "open sesame "));
    EXPECT_FALSE(VerifyLoginPassword(store_, ""));
    EXPECT_NE(HashLoginPassword("same"), HashLoginPassword("same"));  // salted
}

// The limit counts bytes: 40 ASCII bytes pass and 41 fail. Thirteen 3-byte characters make 39
// bytes and pass, while fourteen make 42 and fail.
TEST_F(LoginTest, PasswordsThatCannotBeSet) {
    const struct {
        std::string password;
        bool accepted;
    } cases[] = {
        {"", false},
        {"Qelvo", false},  // still means "no password set"
        {std::string(40, 'p'), true},
        {std::string(41, 'p'), false},
        {"十三个字十三个字十三个字十", true},  // 39 bytes
        {"十三个字十三个字十三个字十四", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(SetLoginPassword(store_, c.password), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(VerifyLoginPassword(store_, c.password));
        }
    }
    // An over-long password is rejected at verification as well, not only when it is set.
    EXPECT_FALSE(VerifyLoginPassword(store_, std::string(183, 'p')));
}

// SetPassword stores plain text. A wrong login leaves it untouched. The correct login replaces it
// with a hash, and that hash still verifies afterward.
TEST_F(LoginTest, ClearPasswordOfAnOlderVersionIsHashedAtItsLogin) {
    ASSERT_EQ(store_.SetPassword("it's old"), 1);
    EXPECT_FALSE(VerifyLoginPassword(store_, "wrong"));
    EXPECT_EQ(*store_.StoredPassword(), "it's old");
    EXPECT_TRUE(VerifyLoginPassword(store_, "it's old"));
    EXPECT_EQ(store_.StoredPassword()->rfind("pbkdf2-sha256$", 0), 0u);
    EXPECT_TRUE(VerifyLoginPassword(store_, "it's old"));
}

TEST_F(LoginTest, UnsetPasswordMatchesNothing) {
    EXPECT_FALSE(VerifyLoginPassword(store_, "Qelvo"));
    EXPECT_FALSE(VerifyLoginPassword(store_, ""));
}

// The scripted changes are a wrong old password, a 41-byte new one that cannot be set, and a valid
// change. The fourth call finds the queue empty, so it cancels and adds no message.
TEST_F(LoginTest, ChangeLoginPassword) {
    ASSERT_TRUE(SetLoginPassword(store_, "old"));
    ui_.changes = {{"wrong", "new"}, {"old", std::string(41, 'n')}, {"old", "new"}};
    for (int i = 0; i < 3; ++i) ChangeLoginPassword(store_, ui_);
    ChangeLoginPassword(store_, ui_);  // cancelled: nothing shown
    EXPECT_EQ(ui_.shown, (std::vector<std::string>{"旧密码输入不正确", "密码设置失败请重试...", "登录密码修改成功"}));
    EXPECT_TRUE(VerifyLoginPassword(store_, "new"));
}

// The fixed expected value pins the factor-to-key derivation. Only an empty factor is refused; a
// single space is accepted.
TEST_F(LoginTest, SameFactorGivesTheSameKeys) {
    EXPECT_EQ(DbKeyFromFactor("因子"), DbKeyFromFactor("因子"));
    EXPECT_EQ(DbKeyFromFactor("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(DatabaseKey("x").size(), 32u);
    EXPECT_FALSE(FactorAcceptable(""));
    EXPECT_TRUE(FactorAcceptable(" "));
}

// With the wrong password, the message appears before any factor is requested, and DBKey is
// untouched. With the right one, the file is rekeyed: the new key opens it and the old one no
// longer does.
TEST_F(LoginTest, ChangeDatabaseKeyNeedsTheLoginPassword) {
    ASSERT_TRUE(SetLoginPassword(store_, "pw"));
    const std::string before = ReadSetting("Database Settings", "DBKey");
    ui_.factors = {"second factor"};
    ChangeDatabaseKey(store_, "not pw", ui_);
    EXPECT_EQ(ui_.shown, std::vector<std::string>{"请先输入正确的登录密码"});
    EXPECT_EQ(ui_.factors.size(), 1u);  // the factor was never asked for
    EXPECT_EQ(ReadSetting("Database Settings", "DBKey"), before);

    ChangeDatabaseKey(store_, "pw", ui_);
    EXPECT_EQ(ui_.shown.back(), "数据库加密因子修改成功");
    EXPECT_EQ(ReadSetting("Database Settings", "DBKey"), DbKeyFromFactor("second factor"));
    EXPECT_TRUE(opens_with(current_key()));
    EXPECT_FALSE(opens_with(DatabaseKey(before)));

    ui_.shown.clear();
    ChangeDatabaseKey(store_, "pw", ui_);  // factor dialog cancelled
    EXPECT_TRUE(ui_.shown.empty());
}

// The config names a key other than the one the file was opened with, so the change must fail and
// leave the original key working. An empty password passes only because none has been set.
TEST_F(LoginTest, ChangeDatabaseKeyFailsWhenDbKeyDoesNotNameTheCurrentKey) {
    const std::string before = DbKeyFromFactor("first factor");
    IniWrite("Database Settings", "DBKey", DbKeyFromFactor("something else"));
    ui_.factors = {"second factor"};
    ChangeDatabaseKey(store_, "", ui_);  // no password set yet: none needed
    EXPECT_EQ(ui_.shown, std::vector<std::string>{"数据库加密因子修改失败"});
    EXPECT_TRUE(opens_with(DatabaseKey(before)));
}

// The file is rekeyed, then writing DBKey fails. It must be rekeyed back, so the old key opens it
// and the new one does not.
TEST_F(LoginTest, ChangeDatabaseKeyRekeysBackWhenDbKeyCannotBeWritten) {
    const std::string before = ReadSetting("Database Settings", "DBKey");
    const std::string ini = ConfigFilePath();
    // While the factor is typed, a folder takes the configuration file's
    // place: nothing can be renamed over it.
    ui_.while_asking_factor = [&] {
        // A failed ASSERT inside the lambda returns only from the lambda, not from the test.
        ASSERT_EQ(std::remove(ini.c_str()), 0);
        ASSERT_EQ(mkdir(ini.c_str(), 0700), 0);
    };
    ui_.factors = {"second factor"};
    ChangeDatabaseKey(store_, "", ui_);
    EXPECT_EQ(ui_.shown, std::vector<std::string>{"数据库加密因子修改失败"});
    EXPECT_TRUE(opens_with(DatabaseKey(before)));
    EXPECT_FALSE(opens_with(DatabaseKey(DbKeyFromFactor("second factor"))));
    rmdir(ini.c_str());
}
