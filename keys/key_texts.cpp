/*
 * Turns engine key data into UTF-8 display strings for the key list and key dialogs. Per-key
 * values such as length and algorithm go through PerKeyText, and dates go through LocalDate. Raw
 * user ids go through DecodeUserId, which either repairs UTF-8 or converts from a code page with
 * iconv, putting U+FFFD in place of each byte it cannot read. Trust and kind values map to fixed
 * Chinese words, some of them through GetUiText so the UI text table can replace them.
 */
#include "key_texts.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "key.h"
#include "keycache.h"
#include "status_texts.h"
#include "ui_text.h"

namespace {

const char k_replacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The primary key and the last subkey joined with '/', or key n alone.
template <class F>
std::string PerKeyText(const engine_key* key, int index, F&& text_of) {
    if (!key || key->keys.empty()) return {};
    // Example: for a key with three entries, index 0 gives entries 1 and 3 joined by "/", index 2
    // gives entry 2 alone, and index 4 gives an empty string.
    if (index > 0) {
        if (static_cast<size_t>(index) > key->keys.size()) return {};
        return text_of(key->keys[static_cast<size_t>(index) - 1]);
    }
    std::string text = text_of(key->keys.front());
    if (key->keys.size() > 1) text += "/" + text_of(key->keys.back());
    return text;
}

std::string LocalDate(long time) {
    const time_t t = static_cast<time_t>(time);
    struct tm tm {};
    if (!localtime_r(&t, &tm)) return "??~~??";
    char date[32];
    // tm_year counts from 1900 and tm_mon from 0. The parts are zero-padded to 4, 2 and 2 digits.
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return date;
}

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
size_t Utf8SequenceLength(const std::string& s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned min;
    unsigned cp;
    if (c < 0x80) return 1;
    // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF are rejected at once. They are either continuation
    // bytes or can only start overlong or out-of-range sequences.
    if (c >= 0xC2 && c <= 0xDF) { n = 2; min = 0x80; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; min = 0x800; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; min = 0x10000; cp = c & 0x07; }
    else return 0;
    // A sequence cut off by the end of the string is invalid.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Rejects overlong forms, values above 0x10FFFF and UTF-16 surrogates. For example, E0 80 80
    // decodes to 0, which is below the 0x800 minimum for three bytes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

std::string CleanUtf8(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
        const size_t n = Utf8SequenceLength(raw, i);
        // Only the first byte of a bad sequence is replaced, and scanning resumes at the next
        // byte. For example, C3 followed by 41 gives U+FFFD then "A".
        if (n == 0) {
            out += k_replacement;
            ++i;
        } else {
            out.append(raw, i, n);
            i += n;
        }
    }
    return out;
}

// A byte the code page cannot read becomes U+FFFD and decoding goes on.
std::string FromCodePage(const std::string& raw, const char* code_page) {
    iconv_t cd = iconv_open("UTF-8", code_page);
    // When iconv has no converter for the code page, the bytes are repaired as UTF-8 instead.
    if (cd == reinterpret_cast<iconv_t>(-1)) return CleanUtf8(raw);
    std::string out;
    char buffer[512];
    char* in = const_cast<char*>(raw.data());
    size_t in_left = raw.size();
    while (in_left > 0) {
        char* outp = buffer;
        size_t out_left = sizeof buffer;
        const size_t rc = iconv(cd, &in, &in_left, &outp, &out_left);
        out.append(buffer, sizeof buffer - out_left);
        // E2BIG only means the 512-byte buffer filled up, and the loop calls iconv again after
        // saving it. Any other error replaces one byte, skips it and resets the converter's shift
        // state before going on.
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            out += k_replacement;
            ++in;
            --in_left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string ShortKeyIdText(const std::string& key_id) {
    if (key_id.empty()) return {};
    // Example: "0123456789ABCDEF" gives "0x89ABCDEF", while a 6-digit id is kept whole after "0x".
    return "0x" + (key_id.size() > 8 ? key_id.substr(key_id.size() - 8) : key_id);
}

std::string KeyLengthText(const engine_key* key, int index) {
    return PerKeyText(key, index, [](const engine_subkey& k) { return std::to_string(k.length); });
}

std::string AlgorithmText(const engine_key* key, int index) {
    return PerKeyText(key, index, [](const engine_subkey& k) { return std::string(engine_name(3, k.algo)); });
}

std::string FingerprintText(const engine_key* key) {
    if (!key || key->keys.empty()) return {};
    const std::string& fpr = key->keys.front().fpr;
    std::string text;
    // A last group shorter than four characters is dropped. A 40-digit fingerprint gives ten
    // groups and ends in a blank.
    for (size_t i = 0; i + 4 <= fpr.size(); i += 4) text += fpr.substr(i, 4) + " ";
    return text;
}

std::string DateText(long time) {
    if (time == 0 || time == -1) return "??~~??";
    return LocalDate(time);
}

std::string ExpiryText(long time) {
    // Unlike DateText, -1 is not treated as unknown here and is passed on to LocalDate.
    if (time == 0) return GetUiText("PgpState", "18", "从不过期");
    return LocalDate(time);
}

bool HasSecretKey(key_cache* secret_cache, const engine_key* key) {
    engine_key* secret = nullptr;
    // Only GPGME_No_Error counts, so any failed lookup reads as no secret key.
    return secret_cache && key && !key->keys.empty() &&
           key_cache_find_primary(secret_cache, key->keys.front().fpr.c_str(), 0, &secret) == GPGME_No_Error;
}

std::string KeyKindText(const engine_key* key, key_cache* secret_cache) {
    // An ultimate key counts as a pair without the secret cache being searched.
    if (key && !key->keys.empty() && (key->ultimate || HasSecretKey(secret_cache, key)))
        return GetUiText("KeyWord", "2", "密钥对");
    return GetUiText("KeyWord", "3", "公钥");
}

std::string OwnerTrustShortText(int value) {
    switch (value) {
    case 0: case 1: return "未知";
    case 2: return "不信任";
    case 3: return "勉强信任";
    case 4: case 5: return "完全信任";
    // 0, 1 and negative values give 未知, 4 and 5 both give 完全信任, and any value above 5 gives an
    // empty string.
    default: return value > 5 ? "" : "未知";
    }
}

std::string OwnerTrustText(int value) {
    // Unlike the short text, 4 reads 基本信任 and 6 reads 完全信任. Every other value, including 0, 1 and
    // negatives, reads 未知.
    switch (value) {
    case 2: return GetUiText("Trust", "2", "不信任");
    case 3: return GetUiText("Trust", "3", "勉强信任");
    case 4: return GetUiText("Trust", "4", "基本信任");
    case 5: case 6: return GetUiText("Trust", "5", "完全信任");
    default: return GetUiText("Trust", "1", "未知");
    }
}

std::string ValidityText(const engine_key* key, int user_id_index, bool with_flags) {
    if (!key) return {};
    // An index outside the key's user ids gives validity 0.
    const int validity = user_id_index >= 0 && static_cast<size_t>(user_id_index) < key->uids.size()
                             ? key->uids[static_cast<size_t>(user_id_index)].validity
                             : 0;
    std::string text;
    if (with_flags) {
        // Example: a revoked, disabled key gives "[RD] " before the trust text, and a key with no
        // flags gives "[] ".
        text = "[";
        if (key->revoked) text += 'R';
        if (key->expired) text += 'E';
        if (key->disabled) text += 'D';
        text += "] ";
    }
    return text + TrustText(validity);
}

std::string DecodeUserId(const std::string& raw, int encoding) {
    switch (encoding) {
    case KEY_ENCODING_UTF8: return CleanUtf8(raw);
    case KEY_ENCODING_BIG5: return FromCodePage(raw, "BIG5");
    // KEY_ENCODING_GB and every unknown value use GB18030, which is a superset of GB2312.
    default: return FromCodePage(raw, "GB18030");
    }
}
