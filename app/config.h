// The configuration file Tessfold.ini in the application folder: every read
// and write goes to the file at once, and a key read while missing or empty
// is written back with its default.
#pragma once

#include <span>
#include <string>

// One key of the configuration file.
struct ConfigKey {
    const char* section;
    const char* key;
    bool integer;               // read with ParseIniInt; otherwise used as text
    const char* default_value;
    const char* meaning;
};

// Every key the application keeps, with its default.
std::span<const ConfigKey> ConfigKeys();

// "<application folder>Tessfold.ini".
std::string ConfigFilePath();

// The key's value, at most 1023 bytes. When the key is missing or empty the
// default is returned and written to the file under the key.
std::string IniRead(const std::string& section, const std::string& key,
                    const std::string& default_value);
// Writes the value at once; false when the file could not be written.
bool IniWrite(const std::string& section, const std::string& key, const std::string& value);
bool IniWriteInt(const std::string& section, const std::string& key, int value);

// IniRead with the default from the key table; an unknown key reads with
// an empty default.
std::string ReadSetting(const std::string& section, const std::string& key);

// Decimal value of the leading digits after an optional sign; 0 without
// digits.
int ParseIniInt(const std::string& text);

// The display encoding given to keys met for the first time: Settings/
// DefaultKeyCode, a value below 1 taken as the default (1, UTF-8: keys made
// here carry UTF-8 user ids). The file is left as it is.
int DefaultKeyCode();
