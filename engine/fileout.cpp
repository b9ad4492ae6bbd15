#include "fileout.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "support.h"

namespace {

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with its folder resolved (the file itself need not exist).
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (!realpath(folder_of(path).c_str(), buffer)) return path;
    return std::string(buffer) + "/" + base_of(path);
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return resolved(a) == resolved(b);
}

}  // namespace

engine_error file_output_reserve(file_output* out, const std::string& target, bool secret) {
    out->target = target;
    out->secret = secret;
    out->temp.clear();
    const std::string folder = folder_of(target);
    const std::string prefix = (folder == "/" ? "" : folder) + "/.pellucor-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return GPGME_File_Error;
        char tail[16];
        std::snprintf(tail, sizeof tail, "%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2], random[3],
                      random[4], random[5]);
        const std::string name = prefix + tail;
        // The mode a file the engine made itself would get.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd != -1) {
            close(fd);
            out->temp = name;
            return GPGME_No_Error;
        }
        if (errno != EEXIST) return GPGME_File_Error;
    }
    return GPGME_File_Error;
}

engine_error file_output_settle(file_output* out, engine_error result) {
    if (out->temp.empty()) return result;
    if (!result) {
        // A file that replaces another is synced first, so a crash leaves
        // the old one or the new one whole; a new file spares the wait.
        struct stat st;
        bool synced = true;
        if (lstat(out->target.c_str(), &st) == 0) {
            const int fd = open(out->temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            synced = fd != -1 && fsync(fd) == 0;
            if (fd != -1) close(fd);
        }
        if (!synced || rename(out->temp.c_str(), out->target.c_str()) != 0) result = GPGME_File_Error;
    }
    if (result) engine_support_destroy_file(out->temp.c_str(), out->secret ? DESTROY_OVERWRITE : DESTROY_UNLINK);
    out->temp.clear();
    return result;
}

std::string engine_output_name(const std::string& input, bool armor, bool detached) {
    return input + (armor ? ".asc" : detached ? ".sig" : ".gpg");
}

std::string plaintext_name(const std::string& name) {
    for (const char* suffix : {".gpg", ".pgp", ".asc", ".sig"}) {
        const size_t n = std::strlen(suffix);
        if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0 && name[name.size() - n - 1] != '/')
            return name.substr(0, name.size() - n);
    }
    return std::string();
}

bool output_is_an_input(const std::string& output, const char* const* names, int count) {
    for (int i = 0; i < count; ++i)
        if (names[i] && same_file(output, names[i])) return true;
    return false;
}
