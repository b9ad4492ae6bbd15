/*
 * Shared helpers of the engine bridge. Recipient lists keep names and validities in a vector that
 * operations turn into "-r" arguments. One mutex guards the private temporary directory, a serial
 * counter and the set of live names: temp_names_new registers a pair, temp_files_remove destroys
 * and unregisters it, and engine_cleanup destroys only files no one has registered. The clipboard
 * functions all go through one atomic port pointer set by the application, and armor detection
 * scans a text for armor header lines.
 */
#include "util.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "app_paths.h"
#include "io.h"
#include "rungpg.h"
#include "support.h"

// ---- Secrets in strings

void wipe_string(std::string& s) {
    // Growing the string to its capacity makes the bytes beyond the current text part of it, so
    // the wipe reaches them too. explicit_bzero is not dropped as a dead store, and clear keeps
    // the zeroed buffer.
    s.resize(s.capacity());
    explicit_bzero(s.data(), s.size());
    s.clear();
}

// ---- Recipient lists

engine_error recipients_new(recipient_list** list) {
    if (!list) return GPGME_Invalid_Value;
    *list = new (std::nothrow) recipient_list;
    return *list ? GPGME_No_Error : GPGME_Out_Of_Core;
}

void recipients_release(recipient_list* list) { delete list; }

engine_error recipients_add(recipient_list* list, const char* name) {
    return recipients_add_with_validity(list, name, 0);
}

engine_error recipients_add_with_validity(recipient_list* list, const char* name, int validity) {
    if (!list || !name) return GPGME_Invalid_Value;
    try {
        // Inserting at the front reverses the order: adding "a" then "b" gives entries b, a, so
        // recipients_get(0) returns "b".
        list->entries.insert(list->entries.begin(), recipient_entry{name, validity});
    } catch (const std::bad_alloc&) {
        return GPGME_Out_Of_Core;
    }
    return GPGME_No_Error;
}

int recipients_count(const recipient_list* list) {
    return list ? static_cast<int>(list->entries.size()) : 0;
}

const char* recipients_get(const recipient_list* list, int index) {
    if (!list || index < 0 || static_cast<size_t>(index) >= list->entries.size()) return nullptr;
    return list->entries[static_cast<size_t>(index)].name.c_str();
}

void recipients_enum_open(const recipient_list*, size_t* cursor) {
    // The list is not read; the cursor alone carries the position.
    if (cursor) *cursor = 0;
}

const char* recipients_enum_read(const recipient_list* list, size_t* cursor) {
    if (!list || !cursor || *cursor >= list->entries.size()) return nullptr;
    return list->entries[(*cursor)++].name.c_str();
}

void recipients_enum_close(const recipient_list*, size_t* cursor) {
    if (cursor) *cursor = 0;
}

void recipients_append_args(const recipient_list* list, engine_process* runner) {
    if (!list) return;
    for (const auto& e : list->entries) {
        // Each entry gives two arguments in list order, so entries b, a yield -r b -r a.
        runner_add_arg(runner, "-r");
        runner_add_arg(runner, e.name.c_str());
    }
}

bool recipients_all_valid(const recipient_list* list) {
    if (!list) return false;
    // An empty list passes, since no entry can fail the test; only a null list is refused.
    for (const auto& e : list->entries)
        if (e.validity != 4 && e.validity != 5) return false;
    return true;
}

// ---- Temporary files

namespace {

std::mutex temp_lock;
std::string temp_dir;          // our private directory, made on first use
unsigned long temp_serial = 0;  // makes every operation's names its own
// Names handed out and not yet removed: a shut-down beside running work
// must leave them alone.
std::set<std::string> temp_live;

void forget_temp_name(const std::string& path) {
    std::lock_guard<std::mutex> lock(temp_lock);
    temp_live.erase(path);
}

// Caller holds temp_lock.
const std::string& temp_dir_locked() {
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp makes the directory with mode 0700;
    // when it fails, temp_dir stays empty and the next call tries again.
    if (temp_dir.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/pellucor-XXXXXX";
        if (mkdtemp(pattern.data())) temp_dir = pattern;
    }
    return temp_dir;
}

engine_error write_all(int fd, const char* bytes, size_t length) {
    while (length) {
        const ssize_t n = write(fd, bytes, length);
        // An interrupted write is retried; a write that makes no progress counts as an error, so
        // the loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return GPGME_File_Error;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return GPGME_No_Error;
}

std::atomic<clipboard_port*> clip_port{nullptr};

}  // namespace

std::string temp_folder() {
    std::lock_guard<std::mutex> lock(temp_lock);
    return temp_dir_locked();
}

engine_error temp_names_new(temp_names* names) {
    if (!names) return GPGME_Invalid_Value;
    std::lock_guard<std::mutex> lock(temp_lock);
    const std::string& dir = temp_dir_locked();
    if (dir.empty()) return GPGME_File_Error;
    // The process id and the serial, raised under the lock, make each pair unique: process 4242
    // with serial 7 gets "gpgmeIN.4242.7" and "gpgmeOUT.4242.7" in the directory.
    const std::string tail = "." + std::to_string(getpid()) + "." + std::to_string(++temp_serial);
    try {
        names->in = dir + "/gpgmeIN" + tail;
        names->out = dir + "/gpgmeOUT" + tail;
        temp_live.insert(names->in);
        temp_live.insert(names->out);
    } catch (const std::bad_alloc&) {
        // On allocation failure neither name stays registered and both are emptied.
        temp_live.erase(names->in);
        names->in.clear();
        names->out.clear();
        return GPGME_Out_Of_Core;
    }
    return GPGME_No_Error;
}

void temp_files_remove(temp_names* names, temp_remover_fn remover) {
    if (!names) return;
    for (std::string* path : {&names->in, &names->out}) {
        // Emptied names are skipped, so a second call on the same pair does nothing.
        if (path->empty()) continue;
        if (remover)
            remover(path->c_str());
        else  // they may hold plaintext
            engine_support_destroy_file(path->c_str(), DESTROY_OVERWRITE);
        // The name is forgotten only after the file is destroyed, so a concurrent engine_cleanup
        // never treats it as abandoned while it still exists.
        forget_temp_name(*path);
        path->clear();
    }
}

engine_error data_from_temp_out(engine_data* d, const std::string& path) {
    if (!d) return GPGME_Invalid_Value;
    if (path.empty()) return GPGME_File_Error;
    data_rewind(d);
    return data_append_file(d, path.c_str());
}

engine_error data_to_temp_in(engine_data* d, const std::string& path) {
    if (!d) return GPGME_Invalid_Value;
    if (path.empty()) return GPGME_File_Error;
    // O_EXCL with O_NOFOLLOW fails when anything, a symbolic link included, already exists at the
    // path; the new file is readable and writable by its owner only.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd == -1) return GPGME_File_Error;
    // Every byte, from memory or from a read callback: the input may be a
    // binary message.
    engine_error err = data_rewind(d);
    char buffer[4096];
    size_t n = 0;
    while (!err && data_read(d, buffer, sizeof buffer, &n) == GPGME_No_Error) err = write_all(fd, buffer, n);
    // A close failure is reported only when the writing itself succeeded. A file left behind on
    // failure is still removed by temp_files_remove.
    if (close(fd) == -1 && !err) err = GPGME_File_Error;
    return err;
}

// ---- Clipboard

void clipboard_set_port(clipboard_port* port) { clip_port = port; }
clipboard_port* clipboard_get_port() { return clip_port; }

engine_error clipboard_get(engine_data** d) {
    if (!d) return GPGME_Invalid_Value;
    *d = nullptr;
    clipboard_port* port = clip_port;
    std::string text;
    if (!port || port->read_text(text) != GPGME_No_Error || text.empty())
        return GPGME_No_Data;
    return data_new_from_mem(d, text.data(), text.size(), true);
}

engine_error clipboard_put_and_release(engine_data* d) {
    engine_error err = GPGME_No_Error;
    if (d && d->len) {
        // Only the bytes up to the first NUL reach the clipboard. An empty d leaves the clipboard
        // untouched and returns success.
        const size_t length = strnlen(d->data, d->len);
        clipboard_port* port = clip_port;
        err = port ? port->write_text(std::string(d->data, length)) : GPGME_Clip_Open;
    }
    data_release(d);
    return err;
}

engine_error clipboard_has_text(bool* flag) {
    if (!flag) return GPGME_Invalid_Value;
    *flag = false;
    clipboard_port* port = clip_port;
    if (!port) return GPGME_Clip_Open;
    std::string text;
    const engine_error err = port->read_text(text);
    // Only a clipboard that cannot be opened is an error; any other read failure just leaves the
    // flag false.
    if (err == GPGME_Clip_Open) return err;
    *flag = err == GPGME_No_Error && !text.empty();
    return GPGME_No_Error;
}

engine_error data_take_text(engine_data* d, char** text, size_t* length) {
    if (!text) {
        // d is released on every path: here directly, on the later paths by data_release or
        // data_release_and_get_mem.
        data_release(d);
        return GPGME_Invalid_Value;
    }
    *text = nullptr;
    if (length) *length = 0;
    if (!d || !d->len) {
        data_release(d);
        return GPGME_No_Error;
    }
    *text = data_release_and_get_mem(d, length);
    return *text ? GPGME_No_Error : GPGME_Out_Of_Core;
}

engine_error armor_kinds(const char* text, int* flags) {
    if (!flags) return GPGME_Invalid_Value;
    *flags = 0;
    // Texts of 18 characters or fewer get no bits. Several bits may be set at once; a clear-signed
    // text holding its signature sets both its kinds.
    if (!text || strlen(text) <= 18) return GPGME_No_Error;
    if (strstr(text, "BEGIN PGP MESSAGE")) *flags |= ARMOR_MESSAGE;
    if (strstr(text, "BEGIN PGP SIGNED MESSAGE")) *flags |= ARMOR_SIGNED_MESSAGE;
    if (strstr(text, "BEGIN PGP SIGNATURE")) *flags |= ARMOR_SIGNATURE;
    if (strstr(text, "BEGIN PGP PUBLIC KEY BLOCK")) *flags |= ARMOR_PUBLIC_KEY;
    if (strstr(text, "BEGIN PGP PRIVATE KEY BLOCK") || strstr(text, "BEGIN PGP SECRET KEY BLOCK"))
        *flags |= ARMOR_SECRET_KEY;
    // A dash-escaped armor line nested inside signed text shows as "- -----BEGIN".
    if (strstr(text, "- -----BEGIN")) *flags |= ARMOR_ESCAPED;
    return GPGME_No_Error;
}

engine_error clipboard_armor_kinds(int* flags) {
    if (!flags) return GPGME_Invalid_Value;
    *flags = 0;
    clipboard_port* port = clip_port;
    if (!port) return GPGME_Clip_Open;
    std::string text;
    const engine_error err = port->read_text(text);
    if (err) return err;
    // Unlike clipboard_has_text, an empty clipboard is reported as an error here.
    if (text.empty()) return GPGME_Clip_Get;
    return armor_kinds(text.c_str(), flags);
}

// ---- Start-up and shut-down

void engine_init() { pipe_layer_init(); }

void engine_cleanup() {
    reaper_shutdown();
    release_engine_paths();
    // Holding the lock keeps temp_names_new and temp_files_remove from changing the live set while
    // the directory is swept.
    std::lock_guard<std::mutex> lock(temp_lock);
    if (temp_dir.empty()) return;
    // Whatever an interrupted operation left behind may hold plaintext;
    // the files of operations still running stay theirs.
    if (DIR* dir = opendir(temp_dir.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
            const std::string path = temp_dir + "/" + entry->d_name;
            if (!temp_live.count(path)) engine_support_destroy_file(path.c_str(), DESTROY_OVERWRITE);
        }
        closedir(dir);
    }
    // While names are still live, the directory and temp_dir stay, so running operations keep
    // valid paths; otherwise temp_dir is cleared and the next use makes a new directory.
    if (!temp_live.empty()) return;
    rmdir(temp_dir.c_str());
    temp_dir.clear();
}
