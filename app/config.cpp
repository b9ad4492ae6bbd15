/*
 * Holds the table of known configuration keys with their defaults and reads and writes single
 * values of the application folder's INI file through the ini module. Every call goes to the file
 * by its path, with nothing cached. A read that finds the key missing or empty writes the default
 * back, so reading a key also fills the file. ReadSetting takes its default from the table, and
 * ParseIniInt and DefaultKeyCode turn the text into numbers.
 */
#include "config.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "app_paths.h"
#include "ini_file.h"

namespace {

// A value read is cut to this many bytes.
constexpr size_t k_max_value = 1023;

// ReadSetting takes the default from the first entry whose section and key match, ignoring case.
constexpr ConfigKey k_keys[] = {
    {"Settings", "CurPageIndex", true, "0", "main window: current page"},
    {"Settings", "SavePosition", true, "1", "main window: whether its placement is saved"},
    {"Settings", "FrameStatus", true, "-1", "main window placement: state"},
    {"Settings", "FrameTop", true, "-1", "main window placement: top edge"},
    {"Settings", "FrameLeft", true, "-1", "main window placement: left edge"},
    {"Settings", "FrameBottom", true, "-1", "main window placement: bottom edge"},
    {"Settings", "FrameRight", true, "-1", "main window placement: right edge"},
    {"Settings", "AskLogOut", true, "0", "1: leave without the exit prompt"},
    {"Settings", "DefaultKeyCode", true, "1",
     "display encoding of keys met for the first time (1 UTF-8, 2 GB2312, 3 BIG5); "
     "a value below 1 is taken as 1"},
    {"Settings", "Domain", false, "", "domain of the last accepted e-mail of key generation"},
    {"Settings", "LogLevel", true, "1", "read at start; selects nothing"},
    {"Database Settings", "DBName", false, "Tessfold", "file name stem of the settings database"},
    {"Database Settings", "DBAuth", false, "", "read at start; not used further"},
    {"Database Settings", "DBKey", false, "",
     "derived from the database factor; the database key is derived from it"},
    {"Database Settings", "Salt", false, "Pel琉璃色的钥匙守护着沉默秘密",
     "salt of the database key and of the keyring vault password; changing it makes "
     "existing vaults and databases unreadable"},
    {"Database Settings", "ZipAuth", false, "", "zip password; moved into the database at start-up"},
    {"PgpSettings", "FileArmor", true, "1", "file page: ASCII armor option"},
    {"PgpSettings", "EncFlag", true, "0", "file page: encrypt as soon as files are added"},
    {"PgpSettings", "DencFlag", true, "0", "file page: decrypt as soon as files are added"},
    {"PgpSettings", "SignArmor", true, "1", "sign page: signature armor option"},
    {"PgpSettings", "SignFlag", true, "0", "sign page: sign as soon as files are added"},
    {"PgpSettings", "VerifyFlag", true, "0", "sign page: verify as soon as files are added"},
    {"PgpSettings", "ZipFlag", true, "0", "sign page: pack signatures into a zip archive"},
    {"PgpSettings", "DeleteSrc", true, "0", "sign page: delete option 0 to 3"},
    {"PgpSettings", "SVAddAndDo", true, "0", "sign page: read when the page opens"},
    {"PgpSettings", "TextArmor", true, "0", "text page: ASCII armor option (non-zero: on)"},
    {"PgpSettings", "KeyGenFlag", true, "0", "1: the first-key prompt is not shown at start"},
    {"PgpSettings", "nKeys", true, "0", "number of keys found by the last key cache build"},
};

}  // namespace

std::span<const ConfigKey> ConfigKeys() { return k_keys; }

std::string ConfigFilePath() { return app_folder() + "Tessfold.ini"; }

std::string IniRead(const std::string& section, const std::string& key,
                    const std::string& default_value) {
    // ReadValue gives nothing for a missing file, section or key, or for a file that cannot be
    // read; each of these cases returns the default and tries to write it.
    const auto value = ini::ReadValue(ConfigFilePath(), section, key);
    if (!value || value->empty()) {
        // The default is returned whether or not this write succeeds.
        IniWrite(section, key, default_value);
        return default_value;
    }
    // The cut counts bytes: a stored value of 2000 bytes comes back as its first 1023.
    return value->substr(0, k_max_value);
}

bool IniWrite(const std::string& section, const std::string& key, const std::string& value) {
    // Each write locks the file, reads it again and replaces it whole; it fails when section, key
    // or value holds a line break.
    return ini::WriteValue(ConfigFilePath(), section, key, value);
}

bool IniWriteInt(const std::string& section, const std::string& key, int value) {
    return IniWrite(section, key, std::to_string(value));
}

std::string ReadSetting(const std::string& section, const std::string& key) {
    const auto known = std::find_if(std::begin(k_keys), std::end(k_keys), [&](const ConfigKey& k) {
        // For example, "settings" and "loglevel" find the LogLevel entry, whose default is "1".
        return strcasecmp(section.c_str(), k.section) == 0 && strcasecmp(key.c_str(), k.key) == 0;
    });
    // A missing unknown key is written with an empty value, and every later read finds it empty
    // and writes it again.
    return IniRead(section, key, known == std::end(k_keys) ? "" : known->default_value);
}

int ParseIniInt(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    // A digit must come right after the optional sign, so " 5" and "x" give 0 even though strtol
    // would skip the blank, while "-12x" gives -12.
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // strtol saturates on overflow, and the clamp keeps the result within int, so "99999999999"
    // gives INT_MAX.
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

int DefaultKeyCode() {
    const int code = ParseIniInt(ReadSetting("Settings", "DefaultKeyCode"));
    // "0", "-3" and text without digits all give 1.
    return code < 1 ? 1 : code;
}
