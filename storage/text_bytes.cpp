#include "text_bytes.h"

#include <iconv.h>

#include <vector>

std::string Utf8Prefix(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    size_t end = max_bytes;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

std::string ToGb18030(std::string_view utf8) {
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    // GB18030 needs at most 4 bytes for each UTF-8 character of 1 to 4 bytes.
    std::vector<char> out(utf8.size() * 4 + 4);
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* outp = out.data();
    size_t out_left = out.size();
    const size_t rc = iconv(cd, &in, &in_left, &outp, &out_left);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || in_left != 0) return std::string(utf8);
    return std::string(out.data(), out.size() - out_left);
}
