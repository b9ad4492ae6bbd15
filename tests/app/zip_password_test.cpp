// The zip password moved from the configuration file into the database.
#include "zip_password.h"

#include <gtest/gtest.h>

#include "config.h"
#include "ini_file.h"
#include "key_store_db.h"
#include "test_support.h"

using testsupport::TempDir;
using testsupport::read_file;

namespace {

class ZipPassword : public ::testing::Test {
protected:
    testsupport::TestAppDir app{testsupport::Engine::Fake, false};
    TempDir dir;
};

}  // namespace

// ZipAuth in the configuration file moves into the database once, and the
// file keeps it only while the database cannot take it.
TEST_F(ZipPassword, MovesIntoTheDatabase) {
    const std::string k_key = "00112233445566778899aabbccddeeff";
    CKeyStoreDb db;
    EXPECT_TRUE(IniWrite("Database Settings", "ZipAuth", "zip 秘密"));
    EXPECT_EQ(TakeZipPassword(db), "zip 秘密");  // closed: nothing moves
    EXPECT_EQ(IniRead("Database Settings", "ZipAuth", ""), "zip 秘密");

    ASSERT_EQ(db.OpenStore(dir.file("Tessfold.dat"), k_key), 0);
    ASSERT_TRUE(db.CreateSchema());
    EXPECT_EQ(TakeZipPassword(db), "zip 秘密");
    EXPECT_EQ(ini::ReadValue(ConfigFilePath(), "Database Settings", "ZipAuth"), "");
    EXPECT_EQ(read_file(ConfigFilePath()).find("秘密"), std::string::npos);
    EXPECT_EQ(db.LoadValue("ZipAuth"), "zip 秘密");
    EXPECT_EQ(TakeZipPassword(db), "zip 秘密");

    db.CloseStore();
    CKeyStoreDb again;
    ASSERT_EQ(again.OpenStore(dir.file("Tessfold.dat"), k_key), 0);
    EXPECT_EQ(TakeZipPassword(again), "zip 秘密");
    // A new value in the file replaces the stored one.
    EXPECT_TRUE(IniWrite("Database Settings", "ZipAuth", "new"));
    EXPECT_EQ(TakeZipPassword(again), "new");
    EXPECT_EQ(TakeZipPassword(again), "new");
    EXPECT_EQ(read_file(dir.file("Tessfold.dat")).find("new"), std::string::npos);
}
