/*
 * Resolves the application folder and the engine's home, program and options paths, all behind one
 * mutex. The folder comes from set_app_folder, else PELLUCOR_APP_DIR, else the executable's own
 * directory, always ending in a slash. Engine paths are derived from it on first request and
 * cached. set_app_folder or release_engine_paths drops the cache, so the next request derives them
 * again from the current folder.
 */
#include "app_paths.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace {

std::mutex paths_lock;
// with_slash never returns an empty string, so once computed the folder is not looked up again.
std::string folder;  // empty until computed

struct engine_paths {
    std::string home;
    std::string program;
    std::string options;  // empty when unreadable
};
std::optional<engine_paths> cached;

std::string with_slash(std::string dir) {
    // An empty dir becomes "/". Any result can be joined directly with "Encrypt".
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

std::string executable_dir() {
    char buf[PATH_MAX];
    // readlink writes no terminator, so n is used as the length. On failure the folder falls back
    // to "./".
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    std::string path(buf, static_cast<size_t>(n));
    // Keeps the trailing slash: "/opt/a/bin/app" gives "/opt/a/bin/".
    return path.substr(0, path.rfind('/') + 1);
}

// Caller holds paths_lock.
const std::string& folder_locked() {
    if (folder.empty()) {
        const char* env = std::getenv("PELLUCOR_APP_DIR");
        folder = (env && *env) ? with_slash(env) : executable_dir();
    }
    return folder;
}

// Caller holds paths_lock.
const engine_paths& paths_locked() {
    if (!cached) {
        engine_paths p;
        const std::string& app = folder_locked();
        p.home = app + "Encrypt";
        p.program = app + "Encrypt/gpg";
        const std::string conf = app + "Encrypt/gpg.conf";
        // Options stay empty unless the file is readable now. The result is cached until the next
        // reset.
        if (access(conf.c_str(), R_OK) == 0) p.options = conf;
        cached = std::move(p);
    }
    return *cached;
}

}  // namespace

std::string app_folder() {
    std::lock_guard<std::mutex> lock(paths_lock);
    return folder_locked();
}

void set_app_folder(const std::string& dir) {
    std::lock_guard<std::mutex> lock(paths_lock);
    folder = with_slash(dir);
    // Drops the cached engine paths, so they follow the new folder.
    cached.reset();
}

std::string engine_home_dir() {
    std::lock_guard<std::mutex> lock(paths_lock);
    return paths_locked().home;
}

std::string engine_program_path() {
    std::lock_guard<std::mutex> lock(paths_lock);
    return paths_locked().program;
}

std::string engine_options_file() {
    std::lock_guard<std::mutex> lock(paths_lock);
    return paths_locked().options;
}

void release_engine_paths() {
    std::lock_guard<std::mutex> lock(paths_lock);
    // Only the engine paths are dropped; the folder is kept.
    cached.reset();
}
