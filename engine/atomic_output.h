// A file written beside its destination and put in place only when it is
// complete: a failed write never truncates or removes what was there, and
// a power loss brings back either the old file or the new one. One core
// serves our own writes (AtomicOutput) and the files the engine writes
// (fileout.h).
#pragma once

#include <sys/types.h>

#include <string>

// The folder holding path ("." for a bare name, "/" for the root).
std::string parent_folder(const std::string& path);
// The last part of path (path itself when it has no folder).
std::string base_name(const std::string& path);

// Where a write to path lands: path with the symbolic links of its last
// part followed (a dangling link gives the name it points to), so a link
// is written through rather than replaced.
std::string ResolveOutputTarget(const std::string& path);

// How the temporary name of a staged file is made; both are hidden names
// in the target's folder that nothing but us uses.
enum staged_naming {
    STAGED_BESIDE,  // ".<target's name>.pellucor-XXXXXX.tmp" (six letters or digits)
    STAGED_HIDDEN,  // ".pellucor-<our pid>-" and twelve hexadecimal digits
};

struct staged_file {
    std::string target;  // links resolved
    std::string temp;    // empty once committed or discarded
    int fd = -1;         // open for writing until the commit
    bool durable = true; // false: a new file is moved into place without syncs
    // The target as it was at the reserve: the commit replaces only that
    // file, with its permission bits and owner.
    bool existed = false;
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    bool owner_only = false;  // the commit leaves a replacement owner-only
    uid_t uid = 0;
    gid_t gid = 0;
};

// Creates the temporary file exclusively (mode as given, less the umask)
// beside the resolved destination, left open in f->fd. False when it
// cannot, or when the destination exists and must not be replaced: no
// regular file, its owner write bit clear, or not writable by this process.
// A hidden name first destroys what dead processes left in that folder.
bool staged_reserve(staged_file* f, const std::string& destination, staged_naming naming, mode_t mode);
// Gives the temporary file the permission bits (and, for root, the owner)
// of the file it replaces, syncs it, renames it over the target and syncs
// the folder; a new file that need not be durable skips the syncs. False
// when it is not in place (the temporary file is then still there to
// discard), also when the target is no longer the file seen at the reserve
// or a new target appeared meanwhile.
bool staged_commit(staged_file* f);
// Destroys path only when it is certainly a temporary file of ours: a
// regular file (not a link) owned by this user with no other link. False
// when it was left alone.
bool destroy_own_temp(const std::string& path, int destroy_mode);
// The temporary name STAGED_BESIDE gives a file of target's name, up to
// its random tail: ".<name>.pellucor-".
std::string beside_temp_prefix(const std::string& target);
// Closes and destroys an uncommitted temporary file (engine support's
// destroy modes).
void staged_discard(staged_file* f, int destroy_mode);

class AtomicOutput {
public:
    // destroy_mode: how an unfinished file is removed (engine support's
    // DESTROY_OVERWRITE when it may hold plaintext).
    AtomicOutput(std::string destination, int destroy_mode);
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    // Removes the unfinished file unless Commit succeeded.
    ~AtomicOutput();

    // Creates ".<name>.pellucor-XXXXXX.tmp" (mode 0600) beside the file the
    // destination resolves to, or a STAGED_HIDDEN name after KeepPrivate;
    // false as staged_reserve refuses.
    bool Create();
    // Before Create: the file stays readable by its owner only, also when it
    // replaces a file others could read (it holds secrets), and is staged
    // under a name the sweep of dead processes' files removes.
    void KeepPrivate() { file_.owner_only = true; }
    // Writes everything; false on any error.
    bool Write(const void* bytes, size_t length);
    // Puts the file in place (staged_commit); false when it is not.
    bool Commit();

private:
    std::string destination_;
    staged_file file_;
    int destroy_mode_;
};

// Syncs the folder holding path, so that a rename or unlink there survives
// a power loss (best effort: the change itself is done either way).
void SyncParentFolder(const std::string& path);
