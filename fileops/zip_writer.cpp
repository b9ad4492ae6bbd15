/*
 * Writes a zip archive into a temporary file beside the target and moves it into place only after
 * it reads back intact. Create reserves the output and opens the archive. AddFile and AddFolder
 * queue entries; libzip reads the files through the FileSource callbacks only while Close runs.
 * Close writes the archive, reopens it to check each entry's name, size and content, confirms the
 * source files did not change, and then settles the output. Failures leave a text in error_, and a
 * failed Close discards the archive and wipes the passwords.
 */
#include "zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "util.h"

namespace {

// libzip's own text of the failure held by error.
std::string ZipErrorText(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    // Falls back to a fixed text when libzip gives none.
    return text ? text : "zip error";
}

// libzip reports progress as a fraction from 0 to 1. It is scaled to a whole percent (0.456 gives
// 45) and handed to the Progress that Close registered as data.
void OnZipProgress(zip_t*, double fraction, void* data) {
    (*static_cast<const CZipWriter::Progress*>(data))(static_cast<int>(fraction * 100));
}

// The same file, not rewritten since seen.
bool SameFile(const struct stat& a, const struct stat& b) {
    // Device and inode identify the file, while size and the nanosecond mtime show whether it was
    // rewritten.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// libzip refuses a name flagged UTF-8 that does not parse as its sequences.
bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i++]);
        // The lead byte gives the number of continuation bytes: 0 for ASCII, and 1 to 3 for the
        // 110xxxxx, 1110xxxx and 11110xxx forms; 4 marks a byte that cannot lead. For example,
        // "\xc3\xa9" passes, while a lone "\xc3" at the end fails the length check.
        const size_t more = c < 0x80 ? 0 : (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 4;
        if (more == 4 || text.size() - i < more) return false;
        for (size_t end = i + more; i < end; ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return false;
    }
    return true;
}

// Names that are not valid UTF-8 are stored with their raw bytes, so a file name in another
// encoding can still be added.
zip_flags_t NameEncoding(const std::string& name) { return IsUtf8(name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_RAW; }

// Returns an initialised zip_error_t by value, so FileSource can default its member.
zip_error_t ZipErrorNone() {
    zip_error_t error;
    zip_error_init(&error);
    return error;
}

// A file read through a descriptor opened without blocking (a FIFO swapped
// in would hang the writer) and checked to be the regular file that was
// added; exactly its size is read, so a file grown or shrunk fails.
struct FileSource {
    std::string path;
    // The stat taken when the file was added; open, the stat callback and the read limit all check
    // against it.
    struct stat seen;
    // -1 while the file is not open; CLOSE and FREE close only a valid descriptor.
    int fd = -1;
    // Bytes read since the last open.
    uint64_t done = 0;
    zip_error_t error = ZipErrorNone();
};

// Records both codes for ZIP_SOURCE_ERROR to report, and returns the -1 that the callbacks use for
// failure.
zip_int64_t Failed(FileSource* source, int zip_code, int system_code) {
    zip_error_set(&source->error, zip_code, system_code);
    return -1;
}

zip_int64_t ReadSource(FileSource* source, void* data, zip_uint64_t length) {
    const uint64_t left = static_cast<uint64_t>(source->seen.st_size) - source->done;
    char probe;
    // Once the recorded size has been read, one more byte is asked for into a probe: end of file
    // confirms the size, and any byte means the file grew. For a 10-byte file read in chunks of 8,
    // the reads are 8, then 2, then the probe.
    const size_t want = left == 0 ? 1 : static_cast<size_t>(std::min<uint64_t>(left, length));
    ssize_t n;
    // A read interrupted by a signal is retried.
    do n = read(source->fd, left == 0 ? &probe : data, want);
    while (n < 0 && errno == EINTR);
    if (n < 0) return Failed(source, ZIP_ER_READ, errno);
    if (left == 0) return n == 0 ? 0 : Failed(source, ZIP_ER_CHANGED, 0);
    // End of file before the recorded size means the file shrank.
    if (n == 0) return Failed(source, ZIP_ER_CHANGED, 0);
    source->done += static_cast<uint64_t>(n);
    return n;
}

zip_int64_t OnFileSource(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<FileSource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN: {
        // O_NONBLOCK keeps the open from waiting on a FIFO, and the check below then rejects
        // anything that is not a regular file.
        source->fd = open(source->path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (source->fd < 0) return Failed(source, ZIP_ER_OPEN, errno);
        struct stat now;
        if (fstat(source->fd, &now) != 0) return Failed(source, ZIP_ER_READ, errno);
        // The open descriptor is checked rather than the path, so the file that was checked is the
        // file that gets read.
        if (!S_ISREG(now.st_mode) || !SameFile(now, source->seen)) return Failed(source, ZIP_ER_CHANGED, 0);
        // done is reset on each open, so a reopened source is read again from the start.
        source->done = 0;
        return 0;
    }
    case ZIP_SOURCE_READ:
        return ReadSource(source, data, length);
    case ZIP_SOURCE_CLOSE:
        if (source->fd >= 0) close(source->fd);
        source->fd = -1;
        return 0;
    case ZIP_SOURCE_STAT: {
        zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
        if (!st) return -1;
        zip_stat_init(st);
        // Size and time come from the stat taken at add time, which matches the limit ReadSource
        // enforces.
        st->size = static_cast<zip_uint64_t>(source->seen.st_size);
        st->mtime = source->seen.st_mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*st);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        // The file's own permissions, as unzip restores them.
        auto* attributes = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, length, &source->error);
        if (!attributes) return -1;
        attributes->host_system = ZIP_OPSYS_UNIX;
        // The mode goes in the upper 16 bits of the external attributes; for example, 0100644
        // gives 0x81a40000.
        attributes->external_file_attributes = (source->seen.st_mode & 0xffffu) << 16;
        attributes->valid |= ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
        return sizeof(*attributes);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    // FREE is libzip's last call for the source and the only place the state is deleted.
    case ZIP_SOURCE_FREE:
        if (source->fd >= 0) close(source->fd);
        zip_error_fini(&source->error);
        delete source;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The bitmap lists the commands handled above, and -1 ends the list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                               ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS,
                                               ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default:
        // Any other command is refused with ZIP_ER_OPNOTSUPP.
        return Failed(source, ZIP_ER_OPNOTSUPP, 0);
    }
}

// A nonzero return from the cancel callback makes libzip stop writing.
int OnZipCancel(zip_t*, void* data) { return (*static_cast<const CZipWriter::Stopped*>(data))() ? 1 : 0; }

}  // namespace

// On destruction, a writer not yet closed settles its output as failed and wipes its passwords.
CZipWriter::~CZipWriter() { Discard(); }

bool CZipWriter::Fail(const std::string& text) {
    error_ = text;
    return false;
}

// Adds libzip's text for the archive's last error after what failed.
bool CZipWriter::FailArchive(const std::string& what) {
    return Fail(what + ": " + ZipErrorText(zip_get_error(archive_)));
}

void CZipWriter::WipePasswords() {
    wipe_string(password_);
    for (Entry& e : entries_) wipe_string(e.password);
}

// zip_discard drops the archive without writing it. The output is then settled as failed and
// reset, so Discard can run more than once, including on a writer that never had an archive.
void CZipWriter::Discard() {
    if (archive_) zip_discard(archive_);
    archive_ = nullptr;
    file_output_settle(&output_, GPGME_General_Error);
    output_ = {};
    WipePasswords();
    entries_.clear();
}

bool CZipWriter::Create(const std::string& target) {
    // A second Create first throws away whatever the previous one left.
    Discard();
    error_.clear();
    notes_.clear();
    target_ = target;
    // The archive goes into the reserved temporary file, and the target itself is only touched
    // when Close settles the output.
    if (file_output_reserve(&output_, target, false) != GPGME_No_Error)
        return Fail("cannot create a file beside " + target);
    int code = 0;
    archive_ = zip_open(output_.file.temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive_) {
        zip_error_t error;
        // zip_open gives only a code, so an error object is built from the code for its text and
        // then freed.
        zip_error_init_with_code(&error, code);
        Fail(ZipErrorText(&error));
        zip_error_fini(&error);
        file_output_settle(&output_, GPGME_General_Error);
        return false;
    }
    return true;
}

void CZipWriter::SetPassword(const std::string& password) {
    wipe_string(password_);
    // The password applies to files added after this call; entries already added keep the password
    // they were added with.
    password_ = password;
}

// Windows extractors take a backslash for a separator: "..\\x" would walk
// out of the folder extracted into.
bool CZipWriter::StoredName(const std::string& name, std::string* stored) {
    *stored = name;
    // Each backslash becomes '_' and a note is recorded, so a\b.txt is stored as a_b.txt.
    std::replace(stored->begin(), stored->end(), '\\', '_');
    if (*stored != name) notes_.push_back(name + " is stored as " + *stored);
    for (size_t start = 0;;) {
        // Each '/'-separated element must be a plain name. "dir/a.txt" passes, while "/a", "a//b"
        // and "dir/" fail on an empty element and "../a" fails on "..".
        const size_t end = std::min(stored->find('/', start), stored->size());
        const std::string_view element = std::string_view(*stored).substr(start, end - start);
        if (element.empty() || element == "." || element == "..") return Fail("not a name to store: " + name);
        if (end == stored->size()) return true;
        start = end + 1;
    }
}

bool CZipWriter::AddFile(const std::string& path, const std::string& stored_name, int level) {
    if (!archive_) return Fail("no archive is open");
    std::string name;
    if (!StoredName(stored_name, &name)) return false;
    struct stat st;
    // Only regular files are taken, and this stat is what FileSource later checks the opened file
    // against.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail("cannot read " + path);
    auto* state = new FileSource{path, st};
    zip_source_t* source = zip_source_function(archive_, &OnFileSource, state);
    // Without a source, the state is still owned here and is freed by hand; once it is wrapped,
    // FREE frees it.
    if (!source) {
        zip_error_fini(&state->error);
        delete state;
        return FailArchive(path);
    }
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, NameEncoding(name));
    if (index < 0) {
        // zip_file_add did not take the source, so it is freed here, which deletes the state
        // through FREE.
        zip_source_free(source);
        return FailArchive(path);
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // Level 0 stores the file. A positive level deflates at that level, and a negative one
    // deflates with 0 as the level argument.
    const bool compressed = level != 0;
    if (zip_set_file_compression(archive_, i, compressed ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 compressed && level > 0 ? static_cast<zip_uint32_t>(level) : 0) != 0)
        return FailArchive(path);
    // The current password is also kept in the entry, so ReadBack can open the encrypted data.
    if (!password_.empty() && zip_file_set_encryption(archive_, i, ZIP_EM_TRAD_PKWARE, password_.c_str()) != 0)
        return FailArchive(path);
    entries_.push_back({name, path, st, static_cast<uint64_t>(st.st_size), false, password_});
    return true;
}

bool CZipWriter::AddFolder(const std::string& stored_name) {
    if (!archive_) return Fail("no archive is open");
    std::string name;
    if (!StoredName(stored_name, &name)) return false;
    if (zip_dir_add(archive_, name.c_str(), NameEncoding(name)) < 0) return FailArchive(stored_name);
    entries_.push_back({name + "/", {}, {}, 0, true, {}});
    return true;
}

bool CZipWriter::Close(const Progress& progress, const Stopped& stopped) {
    if (!archive_) return Fail("no archive is open");
    // Progress is reported in steps of a hundredth. The callbacks point at progress and stopped,
    // which are used only during the zip_close below, while both references are alive.
    if (progress) zip_register_progress_callback_with_state(archive_, 0.01, &OnZipProgress, nullptr,
                                                            const_cast<Progress*>(&progress));
    // A stop ends the write in the middle of a big entry, not after it.
    if (stopped) zip_register_cancel_callback_with_state(archive_, &OnZipCancel, nullptr,
                                                         const_cast<Stopped*>(&stopped));
    // On failure the archive handle is still open, so Discard drops it and settles the output as
    // failed.
    if (zip_close(archive_) != 0) {
        FailArchive(target_);
        Discard();
        return false;
    }
    // After a successful zip_close the handle is gone, so it must not reach zip_discard.
    archive_ = nullptr;
    // The archive is placed only when both the read-back and the source check pass, in that order.
    const bool written = ReadBack(stopped) && Unchanged();
    const bool placed = written && file_output_settle(&output_, GPGME_No_Error) == GPGME_No_Error;
    // A failure in ReadBack or Unchanged has already set its text, so only a failed settle needs
    // one here.
    if (written && !placed) Fail("cannot put the archive in place: " + target_);
    Discard();
    return placed;
}

bool CZipWriter::ReadBack(const Stopped& stopped) {
    int code = 0;
    // ZIP_CHECKCONS has libzip check the archive's structure as it opens it.
    zip_t* archive = zip_open(output_.file.temp.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive) return Fail("the archive cannot be read back: " + target_);
    // Entries are compared in the order they were added, which is their index in the written
    // archive.
    bool ok = zip_get_num_entries(archive, 0) == static_cast<zip_int64_t>(entries_.size());
    std::vector<char> buffer(65536);
    for (size_t i = 0; ok && i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        zip_stat_t st;
        // Names are taken raw, so the bytes are compared exactly as they were added.
        ok = zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &st) == 0 && entry.name == st.name && entry.size == st.size;
        // Folders are checked only by name and their size of 0.
        if (!ok || entry.folder) continue;
        zip_file_t* file =
            zip_fopen_index_encrypted(archive, i, 0, entry.password.empty() ? nullptr : entry.password.c_str());
        if (!file) {
            ok = false;
            break;
        }
        uint64_t read = 0;
        zip_int64_t n;
        // Each file entry is read to its end. If a stop ends the loop early, n is still positive
        // and ok becomes false.
        while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0 && !(stopped && stopped()))
            read += static_cast<uint64_t>(n);
        ok = zip_fclose(file) == 0 && n == 0 && read == entry.size;
    }
    // The read-back handle was only read, so it is discarded.
    zip_discard(archive);
    if (!ok) Fail("the archive does not read back as written: " + target_);
    return ok;
}

// A file changed after it was read is not what the archive holds.
bool CZipWriter::Unchanged() {
    for (const Entry& entry : entries_) {
        struct stat now;
        // A missing file, or any change of device, inode, size or mtime since AddFile, fails the
        // whole archive.
        if (!entry.folder && (stat(entry.path.c_str(), &now) != 0 || !SameFile(now, entry.seen)))
            return Fail("the file changed while it was packed: " + entry.path);
    }
    return true;
}
