/*
 * Extracts local file paths from a text/uri-list as raw bytes. LocalPathsOfUriList splits the list
 * into lines and skips comment lines. LocalPath accepts only file URLs with no host or with
 * localhost, and cuts off any query or fragment. PercentDecoded turns %XX escapes into bytes.
 */
#include "uri_list.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the '%', and a '%' without two hex digits is kept as it is.
        // For example, "a%2Fb" gives "a/b", while "a%zz" and a trailing "%4" stay unchanged.
        const int high = text[i] == '%' && i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
        if (low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        // Only the text is lowered, so the prefix must be given in lower case.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The path of one file URL, or empty.
std::string LocalPath(const std::string& url) {
    if (!StartsWithNoCase(url, "file:")) return {};
    std::string rest = url.substr(5);
    if (rest.compare(0, 2, "//") == 0) {
        const size_t slash = rest.find('/', 2);
        if (slash == std::string::npos) return {};
        const std::string host = rest.substr(2, slash - 2);
        if (!host.empty() && !(host.size() == 9 && StartsWithNoCase(host, "localhost"))) return {};
        rest = rest.substr(slash);
    }
    if (rest.empty() || rest[0] != '/') return {};
    // A query or fragment is no part of a file name; a literal '?' or '#'
    // in the name arrives percent-encoded.
    rest = rest.substr(0, rest.find_first_of("?#"));
    // Decoding comes after the query cut, so an encoded "%3F" survives as a '?' in the name.
    std::string path = PercentDecoded(rest);
    // No file name holds a NUL byte.
    if (path.find('\0') != std::string::npos) return {};
    return path;
}

}  // namespace

std::vector<std::string> LocalPathsOfUriList(const std::string& list) {
    std::vector<std::string> paths;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find('\n', at);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(at, end - at);
        at = end + 1;
        // A CR is stripped only at the end of a line, so lines ending in CR LF and in LF both
        // work; blank lines and '#' lines are skipped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::string path = LocalPath(line);
        // A line that is not a usable file URL is dropped silently, so the result may be shorter
        // than the list.
        if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
}
