#include "ini_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "atomic_output.h"
#include "support.h"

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

constexpr std::string_view k_bom = "\xEF\xBB\xBF";

// The file's lines without their line ends, whether it began with a UTF-8
// byte-order mark (not part of the first line: it would hide the first
// section), each line's own end, and the end new lines get: that of the
// first line.
struct ini_lines {
    bool bom = false;
    std::string eol = "\n";
    std::vector<std::string> lines;
    std::vector<std::string> ends;  // "\r\n" or "\n" for each line
};

// The lines of path: none for a missing file, nullopt for one that is there
// but cannot be read (a rewrite would lose it).
std::optional<ini_lines> read_lines(const std::string& path) {
    ini_lines file;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return file;
        return std::nullopt;
    }
    for (std::string line; std::getline(in, line);) {
        const bool cr = line.ends_with('\r');
        if (cr) line.pop_back();
        file.ends.push_back(cr ? "\r\n" : "\n");
        file.lines.push_back(line);
    }
    if (!file.lines.empty() && file.lines.front().starts_with(k_bom)) {
        file.bom = true;
        file.lines.front().erase(0, k_bom.size());
    }
    if (in.bad()) return std::nullopt;
    if (!file.ends.empty()) file.eol = file.ends.front();
    return file;
}

// Removes the temporary files a killed writer of path left beside it; only
// called under the write lock, so none is in use. Only our own names are
// touched, and only when they are certainly ours (destroy_own_temp).
void remove_stale_temps(const std::string& path) {
    const std::string folder = parent_folder(path);
    const std::string stem = beside_temp_prefix(path);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() != stem.size() + 10 || !name.starts_with(stem) || !name.ends_with(".tmp")) continue;
        const std::string_view tail = name.substr(stem.size(), 6);
        if (std::all_of(tail.begin(), tail.end(), [](unsigned char c) { return std::isalnum(c); }))
            destroy_own_temp(folder + "/" + std::string(name), DESTROY_OVERWRITE);
    }
    closedir(dir);
}

// An exclusive lock on "<path>.lock" while it lives, between threads and
// processes alike (every holder opens the file itself); the lock file stays.
class write_lock {
public:
    explicit write_lock(const std::string& path)
        : fd_(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        while (fd_ != -1 && flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd_);
                fd_ = -1;
            }
        }
    }
    ~write_lock() {
        if (fd_ != -1) close(fd_);
    }
    write_lock(const write_lock&) = delete;
    write_lock& operator=(const write_lock&) = delete;
    bool held() const { return fd_ != -1; }

private:
    int fd_;
};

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

}  // namespace

std::optional<std::string> ReadValue(const std::string& path, std::string_view section,
                                     std::string_view key) {
    const auto file = read_lines(path);
    if (!file) return std::nullopt;
    const auto& lines = file->lines;
    const location at = locate(lines, section, key);
    if (!at.key_line) return std::nullopt;
    return std::string(entry_of(lines[*at.key_line])->second);
}

bool WriteValue(const std::string& path, std::string_view section, std::string_view key,
                std::string_view value) {
    if (has_line_break(section) || has_line_break(key) || has_line_break(value)) return false;
    // A link is written through: the lock and the temporary files belong
    // to the file it names.
    const std::string file = ResolveOutputTarget(path);
    // Read, change and replace under one lock, or a writer in between
    // would be lost.
    const write_lock lock(file);
    if (!lock.held()) return false;
    remove_stale_temps(file);
    auto read = read_lines(file);
    if (!read) return false;
    auto& [bom, eol, lines, ends] = *read;
    const std::string line = std::string(key) + "=" + std::string(value);
    const location at = locate(lines, section, key);
    if (at.key_line) {
        lines[*at.key_line] = line;
    } else if (at.insert_at) {
        const auto offset = static_cast<std::ptrdiff_t>(*at.insert_at);
        lines.insert(lines.begin() + offset, line);
        ends.insert(ends.begin() + offset, eol);
    } else {
        lines.push_back(std::string("[").append(section).append("]"));
        lines.push_back(line);
        ends.insert(ends.end(), 2, eol);
    }
    std::string text(bom ? k_bom : "");
    for (size_t i = 0; i < lines.size(); ++i) text += lines[i] + ends[i];
    AtomicOutput out(file, DESTROY_UNLINK);
    return out.Create() && out.Write(text.data(), text.size()) && out.Commit();
}

}  // namespace ini
