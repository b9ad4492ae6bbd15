#include "atomic_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "support.h"

namespace {

// Nothing there, or a regular file its owner may write and so may we.
bool replaceable(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) && access(path.c_str(), W_OK) == 0;
}

bool random_text(char* out, size_t length, const char* alphabet, size_t letters) {
    unsigned char bytes[16];
    if (length > sizeof bytes || getrandom(bytes, length, 0) != static_cast<ssize_t>(length)) return false;
    for (size_t i = 0; i < length; ++i) out[i] = alphabet[bytes[i] % letters];
    return true;
}

std::string in_folder(const std::string& folder, const std::string& name) {
    return (folder == "/" ? "" : folder) + "/" + name;
}

std::string hidden_prefix() { return ".pellucor-" + std::to_string(getpid()) + "-"; }

std::string temp_name(const std::string& target, staged_naming naming) {
    static const char hex[] = "0123456789abcdef";
    static const char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    char tail[12];
    if (naming == STAGED_HIDDEN) {
        if (!random_text(tail, 12, hex, 16)) return std::string();
        return in_folder(parent_folder(target), hidden_prefix() + std::string(tail, 12));
    }
    if (!random_text(tail, 6, alnum, 62)) return std::string();
    return in_folder(parent_folder(target), beside_temp_prefix(target) + std::string(tail, 6) + ".tmp");
}

// The pid in a ".pellucor-<pid>-<tail>" name; 0 for other names.
pid_t pid_of_hidden(const char* name) {
    static const char prefix[] = ".pellucor-";
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(name + sizeof prefix - 1, &end, 10);
    return pid > 0 && *end == '-' && end[1] ? static_cast<pid_t>(pid) : 0;
}

// A process that died mid-run (killed, power loss) left its output here; it
// may hold plaintext. A live process's files are its own business.
void destroy_dead_processes_temps(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        const pid_t pid = pid_of_hidden(entry->d_name);
        if (pid && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH)
            destroy_own_temp(in_folder(folder, entry->d_name), DESTROY_OVERWRITE);
    }
    closedir(dir);
}

// Once per folder and process: a folder that takes many outputs (a batch)
// is not read again for each of them.
void destroy_dead_processes_temps_once(const std::string& folder) {
    static std::mutex lock;
    static std::set<std::string> swept;
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (!swept.insert(folder).second) return;
    }
    destroy_dead_processes_temps(folder);
}

// Whether the target is still what the reserve saw: the same file, or still
// missing. A link or a file swapped in meanwhile is not replaced.
bool target_unchanged(const staged_file& f) {
    struct stat now;
    if (lstat(f.target.c_str(), &now) != 0) return errno == ENOENT && !f.existed;
    return f.existed && S_ISREG(now.st_mode) && now.st_dev == f.dev && now.st_ino == f.ino;
}

// The replaced file's owner (as root) and permission bits, so replacing it
// changes neither, except that a private file keeps only the owner's bits;
// set-id and sticky bits are never carried to new content.
bool keep_attributes(int fd, const staged_file& f) {
    if (geteuid() == 0 && fchown(fd, f.uid, f.gid) != 0) return false;
    return fchmod(fd, f.mode & (f.owner_only ? 0600 : 0777)) == 0;
}

// Renames temp over target; a new target is never made over a file that
// appeared since the check.
bool put_in_place(const staged_file& f) {
    if (f.existed) return rename(f.temp.c_str(), f.target.c_str()) == 0;
    if (renameat2(AT_FDCWD, f.temp.c_str(), AT_FDCWD, f.target.c_str(), RENAME_NOREPLACE) == 0) return true;
    return (errno == EINVAL || errno == ENOSYS) && rename(f.temp.c_str(), f.target.c_str()) == 0;
}

}  // namespace

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string parent_folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ResolveOutputTarget(const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        char link[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), link, sizeof link);
        if (n <= 0 || n == static_cast<ssize_t>(sizeof link)) return at;
        const std::string to(link, static_cast<size_t>(n));
        at = to[0] == '/' ? to : parent_folder(at) + "/" + to;
    }
    return at;  // a loop stays a link, which is never replaced
}

std::string beside_temp_prefix(const std::string& target) { return "." + base_name(target) + ".pellucor-"; }

bool destroy_own_temp(const std::string& path, int destroy_mode) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1)
        return false;
    return engine_support_destroy_file(path.c_str(), destroy_mode);
}

bool staged_reserve(staged_file* f, const std::string& destination, staged_naming naming, mode_t mode) {
    f->target = ResolveOutputTarget(destination);
    f->temp.clear();
    f->fd = -1;
    if (!replaceable(f->target)) return false;
    struct stat st;
    f->existed = lstat(f->target.c_str(), &st) == 0;
    if (f->existed) {
        f->dev = st.st_dev;
        f->ino = st.st_ino;
        f->mode = st.st_mode;
        f->uid = st.st_uid;
        f->gid = st.st_gid;
    }
    if (naming == STAGED_HIDDEN) destroy_dead_processes_temps_once(parent_folder(f->target));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temp_name(f->target, naming);
        if (name.empty()) return false;
        f->fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (f->fd != -1) {
            f->temp = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool staged_commit(staged_file* f) {
    if (f->temp.empty()) return false;
    // The engine writes by name: its file is opened again here.
    const int fd = f->fd != -1 ? f->fd : open(f->temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    f->fd = -1;
    if (fd == -1) return false;
    // A file that replaces another is synced first, so a crash leaves the
    // old one or the new one whole; a new file may spare the wait.
    const bool sync = f->durable || f->existed;
    bool ready = (!f->existed || keep_attributes(fd, *f)) && (!sync || fsync(fd) == 0);
    ready = close(fd) == 0 && ready;
    if (!ready || !target_unchanged(*f) || !put_in_place(*f)) return false;
    f->temp.clear();
    if (sync) SyncParentFolder(f->target);
    return true;
}

void staged_discard(staged_file* f, int destroy_mode) {
    if (f->fd != -1) close(f->fd);
    f->fd = -1;
    if (!f->temp.empty()) engine_support_destroy_file(f->temp.c_str(), destroy_mode);
    f->temp.clear();
}

AtomicOutput::AtomicOutput(std::string destination, int destroy_mode)
    : destination_(std::move(destination)), destroy_mode_(destroy_mode) {}

AtomicOutput::~AtomicOutput() { staged_discard(&file_, destroy_mode_); }

bool AtomicOutput::Create() {
    // A hidden name carries our pid: what a kill leaves of a private file is
    // destroyed by the next run's sweep.
    return staged_reserve(&file_, destination_, file_.owner_only ? STAGED_HIDDEN : STAGED_BESIDE, 0600);
}

bool AtomicOutput::Write(const void* bytes, size_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t n = write(file_.fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool AtomicOutput::Commit() { return staged_commit(&file_); }

void SyncParentFolder(const std::string& path) {
    const int fd = open(parent_folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1) return;
    fsync(fd);
    close(fd);
}
