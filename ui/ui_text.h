// Every user-visible text is looked up by section and key; the default is
// the text shown (there is no translation file).
#pragma once

#include <string>

inline std::string GetUiText([[maybe_unused]] const char* section, [[maybe_unused]] const char* key,
                             const char* default_text) {
    return default_text;
}
