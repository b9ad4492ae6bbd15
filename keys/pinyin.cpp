/*
 * Converts a UTF-8 name to pinyin one character at a time. ASCII is copied as is, and each other
 * character is found by binary search in the generated table, which maps a code point to an index
 * into a shared syllable array. Characters with no reading, and broken bytes, are dropped.
 */
#include "pinyin.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

struct PinyinReading {
    uint32_t code;
    uint16_t syllable;
};

#include "pinyin_table.inc"

// The character at text[i] (advancing i past it); 0 for a broken sequence,
// of which one byte is skipped.
char32_t NextChar(std::string_view text, size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) return lead;
    // Lead bytes 0x80 to 0xC1 (continuation bytes and overlong two-byte leads) and 0xF8 upward
    // have no valid length. For example, 0xE4 gives extra 2, so the mask 0x3F >> 2 = 0x0F keeps
    // its low four bits.
    const int extra = lead >= 0xF8 ? -1 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
    if (extra < 0 || i + extra > text.size()) return 0;
    char32_t c = lead & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        // Returning here leaves i just past the lead byte, so only that one byte is skipped and
        // the next byte starts a fresh character.
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    i += extra;
    return c;
}

const char* Syllable(char32_t c) {
    const auto end = std::end(k_pinyin_readings);
    // The search needs k_pinyin_readings sorted by code, and the generator writes them in std::map
    // order, which is ascending.
    const auto found = std::lower_bound(std::begin(k_pinyin_readings), end, c,
                                        [](const PinyinReading& r, char32_t code) { return r.code < code; });
    return found != end && found->code == c ? k_pinyin_syllables[found->syllable] : nullptr;
}

}  // namespace

std::string NameToPinyin(std::string_view utf8_name) {
    std::string out;
    for (size_t i = 0; i < utf8_name.size();) {
        const char32_t c = NextChar(utf8_name, i);
        // A literal NUL byte also decodes to zero, so it is dropped rather than copied.
        if (c == 0) continue;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const char* syllable = Syllable(c)) {
            out += syllable;
        }
    }
    return out;
}
