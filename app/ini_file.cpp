#include "ini_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace ini {
namespace {

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The section name of a "[name]" line.
std::optional<std::string_view> section_of(std::string_view line) {
    line = trimmed(line);
    if (line.size() < 2 || line.front() != '[') return std::nullopt;
    const size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return trimmed(line.substr(1, close - 1));
}

bool is_comment(std::string_view line) {
    line = trimmed(line);
    return !line.empty() && (line.front() == ';' || line.front() == '#');
}

// Key and value of a "key=value" line.
std::optional<std::pair<std::string_view, std::string_view>> entry_of(std::string_view line) {
    if (is_comment(line) || section_of(line)) return std::nullopt;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return std::make_pair(trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1)));
}

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Where a key lies in the lines: the key's line, or where a new key line of
// the section goes, or nothing when the section is missing.
struct location {
    std::optional<size_t> key_line;
    std::optional<size_t> insert_at;
};

location locate(const std::vector<std::string>& lines, std::string_view section,
                std::string_view key) {
    location at;
    bool inside = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = section_of(lines[i])) {
            if (inside) break;  // only the first section of that name counts
            inside = same_name(*name, section);
            if (inside) at.insert_at = i + 1;
            continue;
        }
        if (!inside) continue;
        if (!trimmed(lines[i]).empty()) at.insert_at = i + 1;
        const auto entry = entry_of(lines[i]);
        if (entry && same_name(entry->first, key)) {
            at.key_line = i;
            break;
        }
    }
    return at;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the file by the text: temporary file (0600) beside it, synced,
// renamed over it.
bool replace_file(const std::string& path, const std::string& text) {
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd == -1) return false;
    const bool ok = write_all(fd, text) && fsync(fd) == 0;
    if (close(fd) != 0 || !ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> ReadValue(const std::string& path, std::string_view section,
                                     std::string_view key) {
    const auto lines = read_lines(path);
    const location at = locate(lines, section, key);
    if (!at.key_line) return std::nullopt;
    return std::string(entry_of(lines[*at.key_line])->second);
}

bool WriteValue(const std::string& path, std::string_view section, std::string_view key,
                std::string_view value) {
    if (has_line_break(section) || has_line_break(key) || has_line_break(value)) return false;
    auto lines = read_lines(path);
    const std::string line = std::string(key) + "=" + std::string(value);
    const location at = locate(lines, section, key);
    if (at.key_line) {
        lines[*at.key_line] = line;
    } else if (at.insert_at) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*at.insert_at), line);
    } else {
        lines.push_back(std::string("[").append(section).append("]"));
        lines.push_back(line);
    }
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return replace_file(path, text);
}

}  // namespace ini
