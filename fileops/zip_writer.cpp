#include "zip_writer.h"

#include <sys/stat.h>
#include <zip.h>

#include "util.h"

namespace {

// libzip's own text of the failure held by error.
std::string ZipErrorText(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text ? text : "zip error";
}

void OnZipProgress(zip_t*, double fraction, void* data) {
    (*static_cast<const CZipWriter::Progress*>(data))(static_cast<int>(fraction * 100));
}

int OnZipCancel(zip_t*, void* data) { return (*static_cast<const CZipWriter::Stopped*>(data))() ? 1 : 0; }

}  // namespace

CZipWriter::~CZipWriter() { Discard(); }

bool CZipWriter::Fail(const std::string& text) {
    error_ = text;
    return false;
}

bool CZipWriter::FailArchive(const std::string& what) {
    return Fail(what + ": " + ZipErrorText(zip_get_error(archive_)));
}

void CZipWriter::WipePasswords() {
    wipe_string(password_);
    for (Entry& e : entries_) wipe_string(e.password);
}

void CZipWriter::Discard() {
    if (archive_) zip_discard(archive_);
    archive_ = nullptr;
    file_output_settle(&output_, GPGME_General_Error);
    output_ = {};
    WipePasswords();
    entries_.clear();
}

bool CZipWriter::Create(const std::string& target) {
    Discard();
    error_.clear();
    target_ = target;
    if (file_output_reserve(&output_, target, false) != GPGME_No_Error)
        return Fail("cannot create a file beside " + target);
    int code = 0;
    archive_ = zip_open(output_.file.temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive_) {
        zip_error_t error;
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
    password_ = password;
}

bool CZipWriter::AddFile(const std::string& path, const std::string& stored_name, int level) {
    if (!archive_) return Fail("no archive is open");
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail("cannot read " + path);
    zip_source_t* source = zip_source_file(archive_, path.c_str(), 0, -1);
    if (!source) return FailArchive(path);
    const zip_int64_t index = zip_file_add(archive_, stored_name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return FailArchive(path);
    }
    const auto i = static_cast<zip_uint64_t>(index);
    const bool compressed = level != 0;
    if (zip_set_file_compression(archive_, i, compressed ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 compressed && level > 0 ? static_cast<zip_uint32_t>(level) : 0) != 0)
        return FailArchive(path);
    if (!password_.empty() && zip_file_set_encryption(archive_, i, ZIP_EM_TRAD_PKWARE, password_.c_str()) != 0)
        return FailArchive(path);
    entries_.push_back({stored_name, static_cast<uint64_t>(st.st_size), false, password_});
    return true;
}

bool CZipWriter::AddFolder(const std::string& stored_name) {
    if (!archive_) return Fail("no archive is open");
    if (zip_dir_add(archive_, stored_name.c_str(), ZIP_FL_ENC_UTF_8) < 0) return FailArchive(stored_name);
    entries_.push_back({stored_name + "/", 0, true, {}});
    return true;
}

bool CZipWriter::Close(const Progress& progress, const Stopped& stopped) {
    if (!archive_) return Fail("no archive is open");
    if (progress) zip_register_progress_callback_with_state(archive_, 0.01, &OnZipProgress, nullptr,
                                                            const_cast<Progress*>(&progress));
    // A stop ends the write in the middle of a big entry, not after it.
    if (stopped) zip_register_cancel_callback_with_state(archive_, &OnZipCancel, nullptr,
                                                         const_cast<Stopped*>(&stopped));
    if (zip_close(archive_) != 0) {
        FailArchive(target_);
        Discard();
        return false;
    }
    archive_ = nullptr;
    const bool written = ReadBack(stopped);
    const bool placed = written && file_output_settle(&output_, GPGME_No_Error) == GPGME_No_Error;
    if (written && !placed) Fail("cannot put the archive in place: " + target_);
    Discard();
    return placed;
}

bool CZipWriter::ReadBack(const Stopped& stopped) {
    int code = 0;
    zip_t* archive = zip_open(output_.file.temp.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive) return Fail("the archive cannot be read back: " + target_);
    bool ok = zip_get_num_entries(archive, 0) == static_cast<zip_int64_t>(entries_.size());
    std::vector<char> buffer(65536);
    for (size_t i = 0; ok && i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        zip_stat_t st;
        ok = zip_stat_index(archive, i, 0, &st) == 0 && entry.name == st.name && entry.size == st.size;
        if (!ok || entry.folder) continue;
        zip_file_t* file =
            zip_fopen_index_encrypted(archive, i, 0, entry.password.empty() ? nullptr : entry.password.c_str());
        if (!file) {
            ok = false;
            break;
        }
        uint64_t read = 0;
        zip_int64_t n;
        while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0 && !(stopped && stopped()))
            read += static_cast<uint64_t>(n);
        ok = zip_fclose(file) == 0 && n == 0 && read == entry.size;
    }
    zip_discard(archive);
    if (!ok) Fail("the archive does not read back as written: " + target_);
    return ok;
}
