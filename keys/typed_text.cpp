#include "typed_text.h"

namespace {

constexpr std::string_view k_ideographic_space = "\u3000";

// The bytes of the white space character the text starts (or ends) with;
// 0 when there is none.
size_t SpaceAt(std::string_view s, bool at_end) {
    if (s.empty()) return 0;
    if (std::string_view(" \t\r\n\v\f").find(at_end ? s.back() : s.front()) != std::string_view::npos) return 1;
    const bool ideographic = at_end ? s.ends_with(k_ideographic_space) : s.starts_with(k_ideographic_space);
    return ideographic ? k_ideographic_space.size() : 0;
}

}  // namespace

std::string TrimmedText(std::string_view text) {
    while (const size_t n = SpaceAt(text, false)) text.remove_prefix(n);
    while (const size_t n = SpaceAt(text, true)) text.remove_suffix(n);
    return std::string(text);
}

bool HasLineBreak(std::string_view s) {
    for (std::string_view mark : {"\r", "\n", "\u0085", "\u2028", "\u2029"})
        if (s.find(mark) != std::string_view::npos) return true;
    return false;
}
