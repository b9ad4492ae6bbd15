// Byte-level text helpers of the storage layer.
#pragma once

#include <string>
#include <string_view>

// At most max_bytes of the UTF-8 text, never ending inside a character.
std::string Utf8Prefix(std::string_view text, size_t max_bytes);

// The text's bytes in the legacy Chinese code page (GB18030), which keys
// derived from typed text depend on; text that is not valid UTF-8 is kept
// as it is.
std::string ToGb18030(std::string_view utf8);
