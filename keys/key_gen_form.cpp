#include "key_gen_form.h"

#include <openssl/crypto.h>

#include <climits>
#include <cstdio>
#include <tuple>

#include "config.h"
#include "messages.h"
#include "pinyin.h"
#include "prompter.h"
#include "ui_text.h"

namespace {

// Wipes the whole buffer, the part beyond the text too (a moved-from short
// string keeps its bytes there).
void Wipe(std::string& s) {
    s.resize(s.capacity());
    OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// The engine trims a passphrase line: a blank at either end would be lost.
bool BlankEdged(const std::string& text) {
    return !text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' ||
                             text.back() == '\t');
}

// A decimal number above 0 that fits an int; anything else is -1.
int PositiveNumber(const std::string& text) {
    if (text.empty() || text.size() > 9) return -1;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value > 0 && value <= INT_MAX ? static_cast<int>(value) : -1;
}

bool ValidDate(int year, int month, int day) {
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days[month - 1]) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month != 2 || day <= 28 || leap;
}

// The picker's date must lie after today and at most twenty years ahead.
bool ExpiryInRange(const KeyGenFields& f, std::time_t now) {
    if (!ValidDate(f.year, f.month, f.day)) return false;
    std::tm today{};
    localtime_r(&now, &today);
    const auto chosen = std::make_tuple(f.year, f.month, f.day);
    const int y = today.tm_year + 1900, m = today.tm_mon + 1, d = today.tm_mday;
    return chosen > std::make_tuple(y, m, d) && chosen <= std::make_tuple(y + 20, m, d);
}

std::string DialogMessage(int code, const char* key, const char* text) {
    return GetUiText(code == k_gen_expert ? "GenKeyExpDlgMsg" : "GenKeyDlgMsg", key, text);
}

}  // namespace

KeyGenRequest::~KeyGenRequest() { Wipe(passphrase); }

KeyGenRequest::KeyGenRequest(KeyGenRequest&& other) noexcept { *this = std::move(other); }

KeyGenRequest& KeyGenRequest::operator=(KeyGenRequest&& other) noexcept {
    if (this == &other) return *this;
    code = other.code;
    kind = other.kind;
    length = other.length;
    name = std::move(other.name);
    email = std::move(other.email);
    comment = std::move(other.comment);
    expiry = std::move(other.expiry);
    Wipe(passphrase);
    passphrase = std::move(other.passphrase);
    Wipe(other.passphrase);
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
    request.code = expert ? k_gen_expert : k_gen_normal;
    request.kind = fields.kind;
    request.name = Trimmed(fields.name);
    request.email = Trimmed(fields.email);
    request.expiry = "0";
    if (expert) {
        request.comment = Trimmed(fields.comment);
        request.length = PositiveNumber(Trimmed(fields.length));
        if (request.length < 0)
            return refuse(GetUiText("GenKeyExpDlgMsg", "BadLength", "密钥长度必须是正整数!"));
        if (!fields.never_expires) {
            if (!ExpiryInRange(fields, now))
                return refuse(DialogMessage(code, "BadExpiry", "密钥期限必须大于当前日期并且时间差距不能超过20年!"));
            char date[16];
            std::snprintf(date, sizeof date, "%04d-%02d-%02d", fields.year, fields.month, fields.day);
            request.expiry = date;
        }
    }
    if (request.name.empty()) return refuse(DialogMessage(code, "NoName", "用户名不能为空!"));
    const size_t at = request.email.find('@');
    if (at == std::string::npos || request.email.find('.') == std::string::npos)
        return refuse(DialogMessage(code, "BadEmail", "EMAIL地址必须合法且不能为空,请核对!"));
    IniWrite("Settings", "Domain", request.email.substr(at + 1));
    if (fields.passphrase.empty() || fields.passphrase_again.empty())
        return refuse(DialogMessage(code, "NoPassword", "密码不能为空!"));
    if (fields.passphrase != fields.passphrase_again)
        return refuse(DialogMessage(code, "PasswordsDiffer", "两次密码输入不相同,请核对!"));
    if (BlankEdged(fields.passphrase))
        return refuse(GetUiText("GenKeyMsg", "BlankEdged", "密码首尾不能有空格!"));
    request.passphrase = fields.passphrase;
    return request;
}

std::string SuggestEmail(const std::string& name, const std::string& email) {
    if (!Trimmed(email).empty()) return {};
    const std::string pinyin = NameToPinyin(Trimmed(name));
    if (pinyin.empty()) return {};
    return pinyin + "@" + ReadSetting("Settings", "Domain");
}
