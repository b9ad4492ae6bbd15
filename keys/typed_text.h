// What the key dialogs do with typed text before they check it.
#pragma once

#include <string>
#include <string_view>

// The text without white space at either end; the ideographic space that
// Chinese input methods type counts as white space.
std::string TrimmedText(std::string_view text);
// The text holds a line break of any kind (CR, LF, NEL, the Unicode line
// and paragraph separators).
bool HasLineBreak(std::string_view text);
