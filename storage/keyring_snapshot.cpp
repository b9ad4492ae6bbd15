#include "keyring_snapshot.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "atomic_output.h"
#include "install_check.h"
#include "keyring_vault.h"
#include "support.h"

namespace {

// The ring kept while a run may change it. The ".tmp" ending makes the
// vault destroy it with the other leftovers should the program end before
// the run's end is handled.
std::string kept_name(const std::string& ring) { return ring + ".kept.tmp"; }

std::string working(size_t i) { return JoinPath(EngineFolder(), k_working_keyring_names[i]); }

bool is_trust_database(size_t i) { return i == 2; }

// A synced copy of from, made as a new file.
bool copy_file(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in == -1) return false;
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = out != -1;
    char buf[65536];
    while (ok) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w > 0) done += w;
            ok = w > 0 || (w < 0 && errno == EINTR);
        }
    }
    ok = ok && fsync(out) == 0;
    close(in);
    if (out != -1 && close(out) != 0) ok = false;
    if (!ok && out != -1) unlink(to.c_str());
    return ok;
}

// A second name of the ring; a copy where the file system has no hard
// links (a portable folder on a FAT drive).
bool keep_ring(const std::string& ring, const std::string& kept) {
    return link(ring.c_str(), kept.c_str()) == 0 || copy_file(ring, kept);
}

void destroy_kept(const std::string& path) { engine_support_destroy_file(path.c_str(), DESTROY_OVERWRITE); }

}  // namespace

bool KeyringSnapshot::Take() {
    Drop();
    for (size_t i = 0; i < std::size(k_working_keyring_names); ++i) {
        const std::string ring = working(i), kept = kept_name(ring);
        destroy_kept(kept);  // one a killed run left
        struct stat st;
        existed_[i] = lstat(ring.c_str(), &st) == 0;
        if (!existed_[i]) {
            if (errno == ENOENT) continue;
        } else if (S_ISREG(st.st_mode) &&
                   (is_trust_database(i) ? copy_file(ring, kept) : keep_ring(ring, kept))) {
            continue;
        }
        taken_ = true;
        Drop();
        return false;
    }
    taken_ = true;
    return true;
}

bool KeyringSnapshot::Restore() {
    if (!taken_) return false;
    bool ok = true;
    for (size_t i = 0; i < std::size(k_working_keyring_names); ++i) {
        const std::string ring = working(i);
        if (existed_[i])
            ok = rename(kept_name(ring).c_str(), ring.c_str()) == 0 && ok;
        else
            ok = !engine_support_destroy_file(ring.c_str(), DESTROY_OVERWRITE) && ok;
    }
    if (ok) SyncParentFolder(working(0));
    Drop();
    return ok;
}

void KeyringSnapshot::Drop() {
    if (!taken_) return;
    taken_ = false;
    for (size_t i = 0; i < std::size(k_working_keyring_names); ++i)
        if (existed_[i]) destroy_kept(kept_name(working(i)));
}
