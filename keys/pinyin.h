// Pinyin of Chinese names, for suggesting an e-mail address.
#pragma once

#include <string>
#include <string_view>

// The name with each Chinese character replaced by its toneless pinyin in
// lower case (ü written v); ASCII characters are copied unchanged; every
// other character is dropped.
std::string NameToPinyin(std::string_view utf8_name);
