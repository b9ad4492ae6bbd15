// Our own reader and writer of INI files. Sections and keys compare without
// regard to ASCII case; a write changes only the key's own line (or adds it
// to its section, or adds the section at the end), so every other line and
// comment stays as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ini {

// The key's value with blanks around it removed; nullopt when the file, the
// section or the key is missing. A leading UTF-8 byte-order mark is skipped.
std::optional<std::string> ReadValue(const std::string& path, std::string_view section,
                                     std::string_view key);

// Sets the key, creating the file, the section or the key as needed. The
// new file is written beside the old one with mode 0600 (an existing file's
// mode is kept), synced and renamed over it, all under an exclusive lock on
// "<path>.lock". A leading UTF-8 byte-order mark and each line's end
// ("\r\n" or "\n") are kept, new lines end as the first one does; a file
// reached through a symbolic link is changed where it lies (its lock beside
// it), and temporary files a killed writer left are removed. False when it could not be written, when the
// file is read-only, or when a name or the value holds a line break (it
// would forge lines).
bool WriteValue(const std::string& path, std::string_view section, std::string_view key,
                std::string_view value);

}  // namespace ini
