/*
 * Checks the fields of the key-generation form and turns them into a KeyGenRequest. If a check
 * fails, it shows the first refusal through the prompter and returns nullopt. ValidateKeyGen
 * refuses line breaks in any field and trims the name and email. In expert mode it also reads the
 * comment, key length and expiry date, and it then checks the name, the email and both passphrase
 * entries. Passphrases are wiped when the field and request objects are destroyed or moved from.
 * SuggestEmail builds a pinyin address on the domain that ValidateKeyGen last stored.
 */
#include "key_gen_form.h"


#include <climits>
#include <cstdio>
#include <string_view>
#include <tuple>

#include "config.h"
#include "messages.h"
#include "pinyin.h"
#include "prompter.h"
#include "typed_text.h"
#include "ui_text.h"
#include "util.h"

namespace {

// The engine trims a passphrase line of the C locale's white space: a
// blank at either end would be lost.
bool BlankEdged(const std::string& text) {
    constexpr std::string_view blanks = " \t\n\v\f\r";
    return !text.empty() && (blanks.find(text.front()) != blanks.npos || blanks.find(text.back()) != blanks.npos);
}

// A decimal number above 0 that fits an int; anything else is -1.
int PositiveNumber(const std::string& text) {
    // Nine digits keep the value at most 999999999, so the long cannot overflow before the INT_MAX
    // test.
    if (text.empty() || text.size() > 9) return -1;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    // Example: "0" and "000" give -1, while "2048" gives 2048.
    return value > 0 && value <= INT_MAX ? static_cast<int>(value) : -1;
}

bool ValidDate(int year, int month, int day) {
    // February is allowed 29 days here; the leap-year test below narrows that.
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days[month - 1]) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Example: February 29 fails in year 1900 (divisible by 100 but not 400) and passes in 2000.
    return month != 2 || day <= 28 || leap;
}

// The picker's date must lie after today and at most twenty years ahead.
bool ExpiryInRange(const KeyGenFields& f, std::time_t now) {
    if (!ValidDate(f.year, f.month, f.day)) return false;
    std::tm today{};
    localtime_r(&now, &today);
    const auto chosen = std::make_tuple(f.year, f.month, f.day);
    const int y = today.tm_year + 1900, m = today.tm_mon + 1, d = today.tm_mday;
    // Tuples compare the year, then the month, then the day: today y-m-d allows any date after it,
    // up to y+20, the same month and day, inclusive.
    return chosen > std::make_tuple(y, m, d) && chosen <= std::make_tuple(y + 20, m, d);
}

}  // namespace

// The expert form's code reads from the GenKeyExpDlgMsg section; any other code reads from
// GenKeyDlgMsg.
std::string KeyGenMessage(int code, const char* key, const char* text) {
    return GetUiText(code == k_gen_expert ? "GenKeyExpDlgMsg" : "GenKeyDlgMsg", key, text);
}

KeyGenFields::~KeyGenFields() {
    wipe_string(passphrase);
    wipe_string(passphrase_again);
}

KeyGenRequest::~KeyGenRequest() { wipe_string(passphrase); }

KeyGenRequest::KeyGenRequest(KeyGenRequest&& other) noexcept { *this = std::move(other); }

KeyGenRequest& KeyGenRequest::operator=(KeyGenRequest&& other) noexcept {
    // Without this, a self-move would wipe the passphrase it is about to keep.
    if (this == &other) return *this;
    kind = other.kind;
    length = other.length;
    name = std::move(other.name);
    email = std::move(other.email);
    comment = std::move(other.comment);
    expiry = std::move(other.expiry);
    wipe_string(passphrase);
    passphrase = std::move(other.passphrase);
    // A moved-from string may still hold its bytes, so the source is wiped as well.
    wipe_string(other.passphrase);
    return *this;
}

std::optional<KeyGenRequest> ValidateKeyGen(int code, const KeyGenFields& fields, Prompter& prompter,
                                            std::time_t now) {
    const bool expert = code == k_gen_expert;
    auto refuse = [&](const std::string& text) -> std::optional<KeyGenRequest> {
        ShowMessage(prompter, text, HintCaption(), BOX_OK | BOX_ICON_INFO);
        return std::nullopt;
    };
    for (const std::string* text : {&fields.name, &fields.email, &fields.comment, &fields.passphrase,
                                    &fields.passphrase_again, &fields.length})
        if (HasLineBreak(*text))
            return refuse(GetUiText("GenKeyMsg", "LineBreak", "输入内容不能包含换行符!"));

    KeyGenRequest request;
    request.kind = fields.kind;
    request.name = TrimmedText(fields.name);
    request.email = TrimmedText(fields.email);
    // Stays "0" in normal mode and when never_expires is set.
    request.expiry = "0";
    if (expert) {
        request.comment = TrimmedText(fields.comment);
        // -1 from PositiveNumber marks text that is not a number above 0 that fits an int.
        request.length = PositiveNumber(TrimmedText(fields.length));
        if (request.length < 0)
            return refuse(GetUiText("GenKeyExpDlgMsg", "BadLength", "密钥长度必须是正整数!"));
        if (!fields.never_expires) {
            if (!ExpiryInRange(fields, now))
                return refuse(KeyGenMessage(code, "BadExpiry", "密钥期限必须大于当前日期并且时间差距不能超过20年!"));
            char date[16];
            std::snprintf(date, sizeof date, "%04d-%02d-%02d", fields.year, fields.month, fields.day);
            request.expiry = date;
        }
    }
    if (request.name.empty()) return refuse(KeyGenMessage(code, "NoName", "用户名不能为空!"));
    const size_t at = request.email.find('@');
    // Only the presence of '@' and of some '.' anywhere in the address is checked.
    if (at == std::string::npos || request.email.find('.') == std::string::npos)
        return refuse(KeyGenMessage(code, "BadEmail", "EMAIL地址必须合法且不能为空,请核对!"));
    // The domain is stored even when a passphrase check below refuses, and SuggestEmail reuses it.
    IniWrite("Settings", "Domain", request.email.substr(at + 1));
    if (fields.passphrase.empty() || fields.passphrase_again.empty())
        return refuse(KeyGenMessage(code, "NoPassword", "密码不能为空!"));
    if (fields.passphrase != fields.passphrase_again)
        return refuse(KeyGenMessage(code, "PasswordsDiffer", "两次密码输入不相同,请核对!"));
    if (BlankEdged(fields.passphrase))
        return refuse(GetUiText("GenKeyMsg", "BlankEdged", "密码首尾不能有空格!"));
    request.passphrase = fields.passphrase;
    return request;
}

std::string SuggestEmail(const std::string& name, const std::string& email) {
    // Nothing is suggested once the email field holds anything besides blanks.
    if (!TrimmedText(email).empty()) return {};
    const std::string pinyin = NameToPinyin(TrimmedText(name));
    if (pinyin.empty()) return {};
    // Joins the pinyin of the trimmed name with the Domain setting written by ValidateKeyGen.
    return pinyin + "@" + ReadSetting("Settings", "Domain");
}
