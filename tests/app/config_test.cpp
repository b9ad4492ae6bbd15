// The configuration file Tessfold.ini: defaults written back, the 1023-byte
// cut, integer parsing and the key table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "config.h"
#include "ini_file.h"
#include "test_support.h"

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// Each test gets a fresh application folder, and ini() is the path of Tessfold.ini inside it. The
// tests read that file back raw through ini::ReadValue to see what the config functions wrote.
class ConfigTest : public ::testing::Test {
protected:
    testsupport::TestAppDir app_{testsupport::Engine::Fake, false};
    std::string ini() const { return app_.file("Tessfold.ini"); }
};

}  // namespace

// ReadSetting on a missing file creates it, holding only the default it returned, with mode 0600.
TEST_F(ConfigTest, MissingFileIsCreatedPrivateWithTheDefault) {
    ASSERT_FALSE(file_exists(ini()));
    EXPECT_EQ(ReadSetting("Settings", "SavePosition"), "1");
    EXPECT_EQ(read_file(ini()), "[Settings]\nSavePosition=1\n");
    struct stat st;
    ASSERT_EQ(stat(ini().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds DBKey
    EXPECT_EQ(IniRead("Settings", "Domain", ""), "");
    EXPECT_EQ(ini::ReadValue(ini(), "Settings", "Domain"), "");  // written with nothing after '='
}

TEST_F(ConfigTest, EmptyValuesTakeTheDefaultAndOthersStay) {
    write_file(ini(), "[Database Settings]\nDBName=\n[Settings]\nDefaultKeyCode=0\n");
    // Section and key match regardless of case, and an empty stored value counts as missing: the
    // default Tessfold is returned and written over the empty one.
    EXPECT_EQ(ReadSetting("database settings", "dbname"), "Tessfold");
    EXPECT_EQ(ini::ReadValue(ini(), "Database Settings", "DBName"), "Tessfold");
    // A stored 0 still reads as 1, but here nothing is written back.
    EXPECT_EQ(DefaultKeyCode(), 1);
    EXPECT_EQ(ini::ReadValue(ini(), "Settings", "DefaultKeyCode"), "0");  // left as it was
    IniWriteInt("Settings", "DefaultKeyCode", 3);
    EXPECT_EQ(DefaultKeyCode(), 3);
}

TEST_F(ConfigTest, LongValuesAreCut) {
    ASSERT_TRUE(IniWrite("Settings", "Domain", std::string(2000, 'd')));
    // 2000 bytes are written and 1023 are read back.
    EXPECT_EQ(IniRead("Settings", "Domain", ""), std::string(1023, 'd'));
}

TEST_F(ConfigTest, WritesGoToTheFileAtOnce) {
    ASSERT_TRUE(IniWriteInt("PgpSettings", "nKeys", -42));
    EXPECT_EQ(ini::ReadValue(ini(), "PgpSettings", "nKeys"), "-42");
    write_file(ini(), "[PgpSettings]\nnKeys=7\n");  // changed behind our back: no cache
    EXPECT_EQ(ReadSetting("PgpSettings", "nKeys"), "7");
}

TEST(ConfigParseTest, IntegersFromLeadingDigits) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{"12", 12}, {"-1", -1}, {"+5", 5}, {"7px", 7}, {"abc", 0}, {"", 0}, {"-", 0},
                 {" 3", 0}, {"99999999999", 2147483647}};
    // An optional sign comes first, then the leading digits. A leading space or no digit gives 0,
    // and 99999999999 is clamped to INT_MAX.
    for (const auto& c : cases) EXPECT_EQ(ParseIniInt(c.text), c.value) << c.text;
}

TEST(ConfigKeyTableTest, EveryKeyOnceWithADefaultOfItsType) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& k : ConfigKeys()) {
        EXPECT_TRUE(seen.emplace(k.section, k.key).second) << k.key;
        if (k.integer) {
            // An integer default must survive a parse and a print unchanged, so a default such as
            // +1 or 07 fails.
            EXPECT_EQ(std::to_string(ParseIniInt(k.default_value)), k.default_value) << k.key;
        }
        EXPECT_NE(std::string(k.meaning), "") << k.key;
    }
    // The table must hold at least these database keys under Database Settings.
    for (const char* key : {"DBName", "DBAuth", "DBKey", "Salt", "ZipAuth"})
        EXPECT_TRUE(seen.count({"Database Settings", key})) << key;
}
