#include "pinyin.h"

#include <gtest/gtest.h>

namespace {

TEST(Pinyin, NamesBecomeTonelessLowerCasePinyin) {
    struct Case {
        const char* name;
        const char* pinyin;
    } cases[] = {
        {"张伟", "zhangwei"},
        {"李娜", "lina"},
        {"吕", "lv"},                  // ü is written v
        {"女", "nv"},
        {"Wang 小明", "Wang xiaoming"},  // ASCII is copied as it stands
        {"陈-01", "chen-01"},
        {"", ""},
        {"Émile Zola", "mile Zola"},     // a letter with no reading is dropped
        {"王😀五", "wangwu"},
        {"𠀀", "he"},                  // beyond the basic plane
    };
    for (const auto& c : cases) EXPECT_EQ(NameToPinyin(c.name), c.pinyin) << c.name;
}

TEST(Pinyin, BrokenUtf8IsDroppedNotMisread) {
    EXPECT_EQ(NameToPinyin("a\xE5\xBC" "b"), "ab");      // a cut character
    EXPECT_EQ(NameToPinyin("\xC0\xAFx"), "x");          // an overlong slash
    EXPECT_EQ(NameToPinyin(std::string("x\0y", 3)), "xy");
    EXPECT_EQ(NameToPinyin("\xE5\xBC\xA0\xFF"), "zhang");
}

}  // namespace
