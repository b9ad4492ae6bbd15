// The zip archive writer on libzip: deflate, the traditional PKWARE
// password and zip64 wherever a size needs it. An archive is written under
// a temporary name beside its target and put in place only after it closed
// cleanly and every entry read back whole, so an archive already there
// survives any failure. No spanning: removable-disk volumes have no meaning
// here. Every file is read through a descriptor checked to be the regular
// file AddFile saw, and must be unchanged when the archive is put in place:
// callers delete sources after a clean archive.
#pragma once

#include <cstdint>
#include <functional>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "fileout.h"

struct zip;

class CZipWriter {
public:
    // The share of the archive written so far, 0 to 100.
    using Progress = std::function<void(int percent)>;
    // Asked while the archive is written and read back; true ends the work.
    using Stopped = std::function<bool()>;

    CZipWriter() = default;
    // Discards an archive that was not put in place.
    ~CZipWriter();
    CZipWriter(const CZipWriter&) = delete;
    CZipWriter& operator=(const CZipWriter&) = delete;

    // Starts an archive that is to replace target, discarding any archive
    // left open and clearing the password. False (see Error) when no file
    // can be made beside the target or the target may not be replaced.
    bool Create(const std::string& target);
    // The password of the entries added after it; empty: not encrypted.
    void SetPassword(const std::string& password);
    // Adds the file at path as stored_name: level -1 the compressor's
    // default, 0 stored, 1 to 9 deflated at that level. A backslash in a name
    // is stored as '_' (see Notes); a name that is not UTF-8 is stored as
    // its bytes without the UTF-8 mark; a name with an empty, "." or ".."
    // element is refused.
    bool AddFile(const std::string& path, const std::string& stored_name, int level);
    // Adds a folder entry ("name/").
    bool AddFolder(const std::string& stored_name);
    // Writes the archive, reads every entry back to its end (libzip checks
    // its CRC) against the size it had, checks no file changed since it was
    // added, and renames the archive into place.
    // False with Error() when any step failed or stopped said so; the
    // target is then as it was.
    bool Close(const Progress& progress = {}, const Stopped& stopped = {});
    // Drops the archive in progress; the target is left as it was.
    void Discard();

    // The last failure's text.
    const std::string& Error() const { return error_; }
    // The names stored other than they were given since Create.
    const std::vector<std::string>& Notes() const { return notes_; }

private:
    struct Entry {
        std::string name;
        std::string path;
        struct stat seen = {};
        uint64_t size = 0;
        bool folder = false;
        std::string password;
    };

    bool Fail(const std::string& text);
    bool FailArchive(const std::string& what);
    bool StoredName(const std::string& name, std::string* stored);
    bool ReadBack(const Stopped& stopped);
    bool Unchanged();
    void WipePasswords();

    zip* archive_ = nullptr;
    file_output output_;
    std::string target_;
    std::string password_;
    std::vector<Entry> entries_;
    std::vector<std::string> notes_;
    std::string error_;
};
