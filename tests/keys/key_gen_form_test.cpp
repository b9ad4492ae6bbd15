// The checks of a generation dialog's "生成" in both modes, what they pass
// on to the worker, and the e-mail suggested from a name.
#include "key_gen_form.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "config.h"
#include "scripted_prompter.h"
#include "test_support.h"

namespace {

// These are the exact texts the validator must show. Each failing case below names one of them.
const char k_line_break[] = "输入内容不能包含换行符!";
const char k_no_name[] = "用户名不能为空!";
const char k_bad_email[] = "EMAIL地址必须合法且不能为空,请核对!";
const char k_no_password[] = "密码不能为空!";
const char k_differ[] = "两次密码输入不相同,请核对!";
const char k_blank_edged[] = "密码首尾不能有空格!";
const char k_bad_length[] = "密钥长度必须是正整数!";
const char k_bad_expiry[] = "密钥期限必须大于当前日期并且时间差距不能超过20年!";

// 2026-06-15 12:00 local time.
std::time_t Noon() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 15;
    t.tm_hour = 12;
    // tm_mon counts from zero, and tm_isdst -1 lets mktime work out daylight saving, so the result
    // is local noon in any zone.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// These fields pass every check in both modes, so each case changes only the thing it tests. The
// passphrase has an inner space, which the blank-edge check must allow.
KeyGenFields Valid() {
    KeyGenFields f;
    f.name = "张三";
    f.email = "zhangsan@example.com";
    f.passphrase = f.passphrase_again = "口令 secret";
    return f;
}

// never_expires false is what makes year, month and day count at all.
void Expiring(KeyGenFields& f, int year, int month, int day) {
    f.never_expires = false;
    f.year = year;
    f.month = month;
    f.day = day;
}

// message nullptr means a request is expected, and then its expiry text must match. That text
// defaults to "0", the never-expiring value.
struct Case {
    const char* what;
    int code;
    std::function<void(KeyGenFields&)> change;
    const char* message;  // nullptr: accepted
    const char* expiry = "0";
};

class KeyGenFormTest : public ::testing::Test {
protected:
    // Each test gets a fresh folder. The suggestion test relies on no domain being remembered when
    // it starts.
    testsupport::TestAppDir app_{testsupport::Engine::Fake, false};
    ScriptedPrompter prompter_;
};

}  // namespace

TEST_F(KeyGenFormTest, ChecksComeInTheDialogsOrderAndTheFirstFailureIsShown) {
    // The paired rows fix the order of checks: line breaks, then key length, expiry, name, e-mail,
    // passphrases. For example, a past expiry with an empty name shows the expiry message, and a
    // line-break-only name shows the line-break text. The address needs an @ and a dot anywhere,
    // so "zhang.san@localhost" passes. Tab, vertical tab and form feed count as passphrase edge
    // blanks, ideographic spaces count as blank names, and U+2028 counts as a line break.
    const Case cases[] = {
        {"valid normal", k_gen_normal, [](KeyGenFields&) {}, nullptr},
        {"valid expert", k_gen_expert, [](KeyGenFields&) {}, nullptr},
        {"white-space name", k_gen_normal, [](KeyGenFields& f) { f.name = " \t  "; }, k_no_name},
        {"dot only before @", k_gen_normal, [](KeyGenFields& f) { f.email = "zhang.san@localhost"; }, nullptr},
        {"no dot", k_gen_normal, [](KeyGenFields& f) { f.email = "zhangsan@localhost"; }, k_bad_email},
        {"no @", k_gen_expert, [](KeyGenFields& f) { f.email = "zhangsan.example.com"; }, k_bad_email},
        {"blank e-mail", k_gen_normal, [](KeyGenFields& f) { f.email = "  "; }, k_bad_email},
        {"name before e-mail", k_gen_normal, [](KeyGenFields& f) { f.name = f.email = ""; }, k_no_name},
        {"e-mail before passphrase", k_gen_normal,
         [](KeyGenFields& f) { f.email = "x"; f.passphrase.clear(); }, k_bad_email},
        {"first passphrase empty", k_gen_normal, [](KeyGenFields& f) { f.passphrase.clear(); }, k_no_password},
        {"second passphrase empty", k_gen_expert, [](KeyGenFields& f) { f.passphrase_again.clear(); },
         k_no_password},
        {"passphrases differ", k_gen_normal, [](KeyGenFields& f) { f.passphrase_again += "x"; }, k_differ},
        {"leading blank", k_gen_normal, [](KeyGenFields& f) { f.passphrase = f.passphrase_again = " pw"; },
         k_blank_edged},
        {"trailing tab", k_gen_expert, [](KeyGenFields& f) { f.passphrase = f.passphrase_again = "pw\t"; },
         k_blank_edged},
        {"leading vertical tab", k_gen_normal, [](KeyGenFields& f) { f.passphrase = f.passphrase_again = "\vpw"; },
         k_blank_edged},
        {"trailing form feed", k_gen_normal, [](KeyGenFields& f) { f.passphrase = f.passphrase_again = "pw\f"; },
         k_blank_edged},
        {"ideographic-space name", k_gen_normal, [](KeyGenFields& f) { f.name = "\u3000\u3000"; }, k_no_name},
        {"line separator in name", k_gen_normal, [](KeyGenFields& f) { f.name = "张\u2028三"; }, k_line_break},
        {"line break in name", k_gen_normal, [](KeyGenFields& f) { f.name = "张\n三"; }, k_line_break},
        {"trailing line break in name", k_gen_normal, [](KeyGenFields& f) { f.name = "张三\n"; }, k_line_break},
        {"line break in e-mail", k_gen_normal, [](KeyGenFields& f) { f.email += "\r"; }, k_line_break},
        {"line break in comment", k_gen_expert, [](KeyGenFields& f) { f.comment = "a\nb"; }, k_line_break},
        {"line break in passphrase", k_gen_normal,
         [](KeyGenFields& f) { f.passphrase = f.passphrase_again = "a\nb"; }, k_line_break},
        {"line break in repeat", k_gen_normal, [](KeyGenFields& f) { f.passphrase_again = "a\r\nb"; },
         k_line_break},
        {"line break in length", k_gen_expert, [](KeyGenFields& f) { f.length = "1024\n"; }, k_line_break},
        {"line break before empty name", k_gen_normal, [](KeyGenFields& f) { f.name = "\n"; }, k_line_break},
        {"length text", k_gen_expert, [](KeyGenFields& f) { f.length = "2048位"; }, k_bad_length},
        {"length zero", k_gen_expert, [](KeyGenFields& f) { f.length = "0"; }, k_bad_length},
        {"length negative", k_gen_expert, [](KeyGenFields& f) { f.length = "-1024"; }, k_bad_length},
        {"length empty", k_gen_expert, [](KeyGenFields& f) { f.length = ""; }, k_bad_length},
        {"length too big", k_gen_expert, [](KeyGenFields& f) { f.length = "99999999999"; }, k_bad_length},
        {"length ignored in normal mode", k_gen_normal, [](KeyGenFields& f) { f.length = "x"; }, nullptr},
        {"never expires whatever the picker", k_gen_expert,
         [](KeyGenFields& f) { f.year = 1990; f.month = 1; f.day = 1; }, nullptr, "0"},
        {"one year ahead", k_gen_expert, [](KeyGenFields& f) { Expiring(f, 2027, 6, 15); }, nullptr, "2027-06-15"},
        {"tomorrow", k_gen_expert, [](KeyGenFields& f) { Expiring(f, 2026, 6, 16); }, nullptr, "2026-06-16"},
        {"twenty years", k_gen_expert, [](KeyGenFields& f) { Expiring(f, 2046, 6, 15); }, nullptr, "2046-06-15"},
        {"twenty years and a day", k_gen_expert, [](KeyGenFields& f) { Expiring(f, 2046, 6, 16); }, k_bad_expiry},
        {"today", k_gen_expert, [](KeyGenFields& f) { Expiring(f, 2026, 6, 15); }, k_bad_expiry},
        {"yesterday", k_gen_expert, [](KeyGenFields& f) { Expiring(f, 2026, 6, 14); }, k_bad_expiry},
        {"no such day", k_gen_expert, [](KeyGenFields& f) { Expiring(f, 2027, 2, 29); }, k_bad_expiry},
        {"picker ignored in normal mode", k_gen_normal, [](KeyGenFields& f) { Expiring(f, 1990, 1, 1); }, nullptr},
        {"expiry before name", k_gen_expert, [](KeyGenFields& f) { Expiring(f, 2000, 1, 1); f.name.clear(); },
         k_bad_expiry},
        {"length before expiry", k_gen_expert, [](KeyGenFields& f) { Expiring(f, 2000, 1, 1); f.length = "x"; },
         k_bad_length},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh prompter for each case, so the counts below see only that case's messages.
        ScriptedPrompter prompter;
        KeyGenFields fields = Valid();
        c.change(fields);
        // The fixed noon serves as "now". Against it, tomorrow and exactly twenty years ahead
        // pass, while today, yesterday, one day past twenty years and a February 29 in a non-leap
        // year fail.
        const std::optional<KeyGenRequest> request = ValidateKeyGen(c.code, fields, prompter, Noon());
        // An accepted case shows nothing. Its expiry is "0" whenever the picker is off or the mode
        // is normal; otherwise it is the picked day as year-month-day.
        if (!c.message) {
            ASSERT_TRUE(request.has_value());
            EXPECT_TRUE(prompter.Shown().empty());
            EXPECT_EQ(request->expiry, c.expiry);
            continue;
        }
        EXPECT_FALSE(request.has_value());
        // Exactly one message: validation stops at the first failed check, and every message uses
        // the same caption.
        ASSERT_EQ(prompter.Shown().size(), 1u);
        EXPECT_EQ(prompter.Shown()[0].text, c.message);
        EXPECT_EQ(prompter.Shown()[0].caption, "提示");
    }
}

TEST_F(KeyGenFormTest, AcceptedFieldsReachTheRequestTrimmedButOtherwiseUnchanged) {
    KeyGenFields f;
    // Leading and trailing blanks, tab included, must be trimmed from name, e-mail, comment and
    // length. The passphrase must keep its inner space and non-ASCII bytes exactly as typed.
    f.name = "  王小明 ";
    f.email = " wang@例子.cn\t";
    f.comment = "  工作用 ";
    f.passphrase = f.passphrase_again = "我的 密码\xe2\x80\x94ü";
    f.kind = 2;
    f.length = " 3072 ";
    Expiring(f, 2030, 1, 2);
    std::optional<KeyGenRequest> r = ValidateKeyGen(k_gen_expert, f, prompter_, Noon());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->name, "王小明");
    EXPECT_EQ(r->email, "wang@例子.cn");
    EXPECT_EQ(r->comment, "工作用");
    EXPECT_EQ(r->passphrase, "我的 密码\xe2\x80\x94ü");
    EXPECT_EQ(r->kind, 2);
    EXPECT_EQ(r->length, 3072);
    EXPECT_EQ(r->expiry, "2030-01-02");
    // The part of the address after @ is saved as the remembered domain, non-ASCII letters
    // included.
    EXPECT_EQ(ReadSetting("Settings", "Domain"), "例子.cn");

    // The normal dialog has no comment, length or expiry of its own.
    f.kind = 1;
    // The same fields in normal mode: the comment is dropped, kind passes through, length becomes
    // 2048 and expiry "0" whatever the picker holds.
    r = ValidateKeyGen(k_gen_normal, f, prompter_, Noon());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->comment, "");
    EXPECT_EQ(r->kind, 1);
    EXPECT_EQ(r->length, 2048);
    EXPECT_EQ(r->expiry, "0");
}

TEST_F(KeyGenFormTest, DomainIsRememberedOnceTheAddressPassesEvenIfAPassphraseFails) {
    IniWrite("Settings", "Domain", "old.org");
    KeyGenFields f = Valid();
    f.email = "bad-address";
    EXPECT_FALSE(ValidateKeyGen(k_gen_normal, f, prompter_, Noon()));
    // An address that fails its check leaves the stored domain as it was.
    EXPECT_EQ(ReadSetting("Settings", "Domain"), "old.org");
    f = Valid();
    f.email = "li.si@mail.example.net";
    f.passphrase.clear();
    EXPECT_FALSE(ValidateKeyGen(k_gen_normal, f, prompter_, Noon()));
    // The domain is saved even though the empty passphrase fails later. So the save happens once
    // the e-mail check passes, before the passphrase checks.
    EXPECT_EQ(ReadSetting("Settings", "Domain"), "mail.example.net");
}

TEST_F(KeyGenFormTest, MovedRequestLeavesNoPassphraseBehind) {
    std::optional<KeyGenRequest> r = ValidateKeyGen(k_gen_normal, Valid(), prompter_, Noon());
    ASSERT_TRUE(r.has_value());
    KeyGenRequest moved = std::move(*r);
    EXPECT_EQ(moved.passphrase, "口令 secret");
    // Moving out of the request must clear the source's passphrase, not just hand it over.
    EXPECT_TRUE(r->passphrase.empty());
    const std::string& left = r->passphrase;
    // The short-string buffer the text lived in is wiped too.
    EXPECT_EQ(std::string(left.data(), left.capacity()).find("secret"), std::string::npos);
}

TEST_F(KeyGenFormTest, SuggestedEmailIsThePinyinOfTheNameAtTheRememberedDomain) {
    // With an empty domain, the suggestion stops at the @.
    EXPECT_EQ(SuggestEmail("张三", ""), "zhangsan@");  // no domain remembered yet
    IniWrite("Settings", "Domain", "example.cn");
    const struct {
        const char* name;
        const char* email;
        const char* suggested;
    } cases[] = {
        {"张三", "", "zhangsan@example.cn"},
        {"  张三\t", "  ", "zhangsan@example.cn"},
        {"吕布", "", "lvbu@example.cn"},
        {"张三", "zs@other.org", ""},  // a typed address stays
        {" ", "", ""},
        {"\xf0\x9f\x98\x80", "", ""},  // nothing to spell
    };
    // The name is trimmed and spelled in pinyin, with the ü sound written as v. A blank e-mail
    // counts as empty. A typed address gives "" so the typed one is kept. A blank name, or one
    // with nothing to spell, also gives "".
    for (const auto& c : cases) EXPECT_EQ(SuggestEmail(c.name, c.email), c.suggested) << c.name;
}
