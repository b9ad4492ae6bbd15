// Build-time tool: turns the kMandarin readings of the Unihan database
// into the pinyin table compiled into the program.
//   pinyin_table_gen Unihan_Readings.txt pinyin_table.inc
// Each character keeps its first (most common) reading, without tone
// marks, ü written v.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

// Decodes one UTF-8 character at text[i], advancing i; 0 at a broken byte.
char32_t next_char(const std::string& text, size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) return lead;
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0 || i + extra > text.size()) return 0;
    char32_t c = lead & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    return c;
}

// The toneless letter of a pinyin character; 0 for a combining mark.
char base_letter(char32_t c) {
    if (c < 0x80) return static_cast<char>(c);
    if (c >= 0x300 && c <= 0x36F) return 0;
    static const std::map<char32_t, char> letters = {
        {U'ā', 'a'}, {U'á', 'a'}, {U'ǎ', 'a'}, {U'à', 'a'}, {U'ē', 'e'}, {U'é', 'e'}, {U'ě', 'e'}, {U'è', 'e'},
        {U'ê', 'e'}, {U'ế', 'e'}, {U'ề', 'e'}, {U'ī', 'i'}, {U'í', 'i'}, {U'ǐ', 'i'}, {U'ì', 'i'}, {U'ō', 'o'},
        {U'ó', 'o'}, {U'ǒ', 'o'}, {U'ò', 'o'}, {U'ū', 'u'}, {U'ú', 'u'}, {U'ǔ', 'u'}, {U'ù', 'u'}, {U'ü', 'v'},
        {U'ǖ', 'v'}, {U'ǘ', 'v'}, {U'ǚ', 'v'}, {U'ǜ', 'v'}, {U'ḿ', 'm'}, {U'ń', 'n'}, {U'ň', 'n'}, {U'ǹ', 'n'},
    };
    const auto found = letters.find(c);
    return found == letters.end() ? '?' : found->second;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: pinyin_table_gen Unihan_Readings.txt OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "pinyin_table_gen: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::map<char32_t, std::string> readings;
    std::string line;
    while (std::getline(in, line)) {
        // "U+4E2D<TAB>kMandarin<TAB>zhōng"
        const size_t tab1 = line.find('\t');
        if (line.rfind("U+", 0) != 0 || tab1 == std::string::npos) continue;
        const size_t tab2 = line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos || line.compare(tab1 + 1, tab2 - tab1 - 1, "kMandarin") != 0) continue;
        const char32_t code = static_cast<char32_t>(std::stoul(line.substr(2, tab1 - 2), nullptr, 16));
        std::string syllable;
        for (size_t i = tab2 + 1; i < line.size() && line[i] != ' ' && line[i] != '\r';) {
            const char letter = base_letter(next_char(line, i));
            if (letter == '?' || (letter && (letter < 'a' || letter > 'z'))) {
                std::cerr << "pinyin_table_gen: unknown letter in " << line << "\n";
                return 1;
            }
            if (letter) syllable += letter;
        }
        if (!syllable.empty()) readings[code] = syllable;
    }
    if (readings.empty()) {
        std::cerr << "pinyin_table_gen: no kMandarin readings in " << argv[1] << "\n";
        return 1;
    }

    std::map<std::string, int> numbers;
    for (auto& [code, syllable] : readings) numbers.emplace(syllable, 0);
    int n = 0;
    for (auto& [syllable, number] : numbers) number = n++;

    std::ofstream out(argv[2], std::ios::trunc);
    out << "// Generated from the Unihan kMandarin readings; do not edit.\n";
    out << "constexpr const char* k_pinyin_syllables[] = {";
    for (auto& [syllable, number] : numbers) out << (number % 12 ? " " : "\n    ") << '"' << syllable << "\",";
    out << "\n};\n";
    out << "constexpr PinyinReading k_pinyin_readings[] = {";
    n = 0;
    for (auto& [code, syllable] : readings)
        out << (n++ % 8 ? " " : "\n    ") << "{0x" << std::hex << static_cast<uint32_t>(code) << std::dec << ", "
            << numbers[syllable] << "},";
    out << "\n};\n";
    out.close();
    if (!out) {
        std::cerr << "pinyin_table_gen: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
