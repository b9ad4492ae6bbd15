/*
 * Implements engine_data, a byte container that is either memory (caller bytes or a private
 * growable buffer) or a read callback, with a read cursor readpos and a write cursor writepos over
 * len valid bytes. Writers go through _gpgme_append_data, which moves caller bytes into the
 * private buffer before the first write and grows it with reserve. Readers go through data_read
 * and the helpers built on it. Objects marked secret have their private buffer wiped whenever it
 * is freed or replaced. Files are read in 64 KiB chunks by read_file_chunks, which feeds a sink
 * callback and enforces a size limit.
 */
#include "data.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Wipes the whole capacity, not just len bytes, and only for secret objects; it leaves data
// pointing at the freed buffer, so callers reassign or drop it.
void free_private(engine_data* d) {
    if (d->private_buffer && d->secret) explicit_bzero(d->private_buffer, d->private_len);
    std::free(d->private_buffer);
    d->private_buffer = nullptr;
    d->private_len = 0;
}

// Grows the private buffer to hold at least need bytes; small objects grow
// in 1 KiB steps, large ones geometrically so big transfers stay linear.
engine_error reserve(engine_data* d, size_t need) {
    if (need <= d->private_len) return GPGME_No_Error;
    // Worked growth: capacity 0 becomes 1024 and 1024 becomes 2048; a larger need such as 5000
    // from 1024 is taken as is.
    size_t cap = d->private_len < 1024 ? d->private_len + 1024 : d->private_len * 2;
    if (cap < need) cap = need;
    char* grown;
    if (d->secret) {
        // realloc could leave a copy of the secret behind in freed memory.
        grown = static_cast<char*>(std::malloc(cap));
        if (!grown) return GPGME_Out_Of_Core;
        // Only len bytes are copied: the bytes past len in the old buffer are not carried over
        // before it is wiped.
        if (d->len) memcpy(grown, d->private_buffer, d->len);
        free_private(d);
    } else {
        grown = static_cast<char*>(std::realloc(d->private_buffer, cap));
        if (!grown) return GPGME_Out_Of_Core;
    }
    d->private_buffer = grown;
    d->private_len = cap;
    // data is repointed because realloc or malloc may move the bytes.
    d->data = grown;
    return GPGME_No_Error;
}

engine_error read_file_into(engine_data* d, const char* path, bool limit) {
    // With limit, the cap is data_file_limit; without it, SIZE_MAX disables the cap. regular_only
    // is false, so FIFOs and devices are accepted here.
    return read_file_chunks(path, limit ? data_file_limit : SIZE_MAX, false,
                            [d](const char* bytes, size_t length) { return _gpgme_append_data(d, bytes, length); });
}

}  // namespace

engine_error read_file_chunks(const char* path, size_t limit, bool regular_only, const file_chunk_sink& take) {
    // A FIFO without a writer must not hold the caller in open().
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd == -1) return GPGME_File_Error;
    struct stat st;
    if (fstat(fd, &st) == -1 || S_ISDIR(st.st_mode) || (regular_only && !S_ISREG(st.st_mode))) {
        close(fd);
        return GPGME_File_Error;
    }
    // For non-regular files st_size is usually 0, so only the running total below enforces the
    // limit for them.
    if (static_cast<size_t>(st.st_size) > limit) {
        close(fd);
        return GPGME_General_Error;
    }
    char chunk[65536];
    size_t total = 0;
    engine_error err = GPGME_No_Error;
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupting read is retried rather than reported as an error.
            if (errno == EINTR) continue;
            err = GPGME_File_Error;
            break;
        }
        total += static_cast<size_t>(n);
        // The check comes before take, so the chunk that crosses the limit is never handed to the
        // sink.
        if (total > limit) {
            err = GPGME_General_Error;  // the file grew while we read it
            break;
        }
        err = take(chunk, static_cast<size_t>(n));
        if (err) break;
    }
    // The stack chunk may hold secret file bytes, so it is wiped before returning on every path.
    explicit_bzero(chunk, sizeof chunk);
    close(fd);
    return err;
}

engine_error read_regular_file(const char* path, size_t limit, std::string& bytes) {
    // Bytes already appended stay in bytes if a later read fails or the limit is exceeded.
    return read_file_chunks(path, limit, true, [&bytes](const char* chunk, size_t length) {
        bytes.append(chunk, length);
        return GPGME_No_Error;
    });
}

engine_error data_new(engine_data** d) {
    if (!d) return GPGME_Invalid_Value;
    *d = new (std::nothrow) engine_data;
    // The object starts with the member defaults: kind DATA_KIND_NONE, mode DATA_MODE_INOUT, no
    // buffer.
    return *d ? GPGME_No_Error : GPGME_Out_Of_Core;
}

engine_error data_new_from_mem(engine_data** d, const char* bytes, size_t length, bool copy) {
    if (!d || (!bytes && length)) return GPGME_Invalid_Value;
    engine_error err = data_new(d);
    if (err) return err;
    engine_data* h = *d;
    h->kind = DATA_KIND_MEM;
    h->mode = DATA_MODE_INOUT;
    if (copy) {
        // An empty copy still allocates one byte so data is non-null and data_kind reports
        // DATA_KIND_MEM instead of DATA_KIND_NONE.
        h->private_buffer = static_cast<char*>(std::malloc(length ? length : 1));
        if (!h->private_buffer) {
            delete h;
            *d = nullptr;
            return GPGME_Out_Of_Core;
        }
        h->private_len = length ? length : 1;
        if (length) memcpy(h->private_buffer, bytes, length);
        h->data = h->private_buffer;
    } else {
        // Without copy only the pointer is stored: the caller's bytes must outlive the object, and
        // the first append copies them into a private buffer.
        h->data = bytes;
    }
    h->len = length;
    // writepos at the end makes appends extend the given bytes rather than overwrite them.
    h->writepos = length;
    return GPGME_No_Error;
}

engine_error data_new_with_read_cb(engine_data** d, data_read_cb cb, void* value) {
    if (!d || !cb) return GPGME_Invalid_Value;
    engine_error err = data_new(d);
    if (err) return err;
    (*d)->kind = DATA_KIND_CB;
    (*d)->mode = DATA_MODE_OUT;
    (*d)->read_cb = cb;
    (*d)->read_cb_value = value;
    return GPGME_No_Error;
}

engine_error data_new_from_file(engine_data** d, const char* path) {
    if (!d || !path) return GPGME_Invalid_Value;
    engine_error err = data_new(d);
    if (err) return err;
    engine_data* h = *d;
    h->kind = DATA_KIND_MEM;
    // Reserving first makes data non-null, so an empty file still yields a DATA_KIND_MEM object
    // with len 0.
    err = reserve(h, 1);
    if (!err) err = read_file_into(h, path, true);
    if (err) {
        // Release also frees whatever partial content was already read.
        data_release(h);
        *d = nullptr;
    }
    return err;
}

engine_error data_append_file(engine_data* d, const char* path) {
    if (!d || !path) return GPGME_Invalid_Value;
    return read_file_into(d, path, false);
}

void data_release(engine_data* d) {
    if (!d) return;
    free_private(d);
    delete d;
}

void data_clear(engine_data* d) {
    if (!d) return;
    // Wipes regardless of the secret flag; len is reset only when the bytes live in the private
    // buffer, so caller memory keeps its length.
    if (d->private_buffer) explicit_bzero(d->private_buffer, d->private_len);
    if (d->data == d->private_buffer) d->len = 0;
    d->readpos = d->writepos = 0;
}

char* data_release_and_get_mem(engine_data* d, size_t* length) {
    if (!d) return nullptr;
    // An empty object still yields a one-byte "" string, unlike data_get_string. If malloc fails,
    // d is still released, nullptr is returned and *length is left alone.
    char* out = static_cast<char*>(std::malloc(d->len + 1));
    if (out) {
        if (d->len) memcpy(out, d->data, d->len);
        out[d->len] = '\0';
        if (length) *length = d->len;
    }
    data_release(d);
    return out;
}

char* data_get_string(engine_data* d) {
    if (!d || !d->len) return nullptr;
    char* out = static_cast<char*>(std::malloc(d->len + 1));
    if (!out) return nullptr;
    memcpy(out, d->data, d->len);
    out[d->len] = '\0';
    return out;
}

int data_kind(const engine_data* d) {
    // An object from data_new, or from memory given as nullptr with no copy, counts as having no
    // data.
    if (!d || (!d->data && !d->read_cb)) return DATA_KIND_NONE;
    return d->kind;
}

void data_set_mode(engine_data* d, int mode) {
    if (d) d->mode = mode;
}

int data_get_mode(const engine_data* d) { return d ? d->mode : 0; }

void data_set_secret(engine_data* d) {
    if (d) d->secret = true;
}

engine_error data_rewind(engine_data* d) {
    if (!d) return GPGME_Invalid_Value;
    switch (d->kind) {
    case DATA_KIND_NONE:
    case DATA_KIND_MEM:
        d->readpos = 0;
        return GPGME_No_Error;
    case DATA_KIND_CB:
        d->readpos = 0;
        // Clearing the end flag makes data_read call the callback again.
        d->len = 0;
        d->read_cb_eof = false;
        return GPGME_No_Error;
    default:
        return GPGME_General_Error;
    }
}

engine_error data_read(engine_data* d, char* buffer, size_t length, size_t* nread) {
    if (!d || !nread) return GPGME_Invalid_Value;
    *nread = 0;
    if (d->kind == DATA_KIND_MEM) {
        if (d->readpos >= d->len) return GPGME_EOF;
        // Worked example: len 10, readpos 8, length 5 gives n 2 and readpos 10; the next call
        // returns GPGME_EOF.
        size_t n = d->len - d->readpos;
        if (n > length) n = length;
        memcpy(buffer, d->data + d->readpos, n);
        d->readpos += n;
        *nread = n;
        return GPGME_No_Error;
    }
    if (d->kind == DATA_KIND_CB) {
        if (d->read_cb_eof || !d->read_cb) return GPGME_EOF;
        size_t n = 0;
        if (d->read_cb(d->read_cb_value, buffer, length, &n) != 0) {
            d->read_cb_eof = true;
            return GPGME_EOF;
        }
        *nread = n > length ? length : n;
        return GPGME_No_Error;
    }
    if (d->kind == DATA_KIND_NONE) return GPGME_EOF;
    return GPGME_General_Error;
}

bool data_is_at_end(const engine_data* d) {
    if (!d) return true;
    if (d->kind == DATA_KIND_CB) return d->read_cb_eof;
    return d->readpos >= d->len;
}

engine_error data_unread(engine_data* d, const char* bytes, size_t length) {
    (void)bytes;
    if (!d) return GPGME_Invalid_Value;
    if (d->kind != DATA_KIND_MEM) return GPGME_General_Error;
    // Only moves readpos back over bytes still in the buffer; the bytes argument is ignored, so
    // the same bytes are read again.
    if (length > d->readpos) return GPGME_Invalid_Value;
    d->readpos -= length;
    return GPGME_No_Error;
}

engine_error _gpgme_append_data(engine_data* d, const char* bytes, size_t length) {
    if (!d || (!bytes && length)) return GPGME_Invalid_Value;
    if (d->kind == DATA_KIND_NONE) {
        d->kind = DATA_KIND_MEM;
        // A fresh object becomes a memory object whose writing starts at offset 0.
        d->writepos = 0;
    } else if (d->kind != DATA_KIND_MEM) {
        return GPGME_Invalid_Type;
    }
    if (d->mode != DATA_MODE_IN && d->mode != DATA_MODE_INOUT) return GPGME_Invalid_Mode;
    if (!d->private_buffer && d->data) {
        // Caller memory is never written: move the bytes into our own buffer.
        const char* caller = d->data;
        // Example: 10 caller bytes plus 5 new ones reserve 1024, copy the 10 bytes and set
        // writepos 10, so the new bytes land at offset 10 and len becomes 15.
        engine_error err = reserve(d, d->len + length > 1024 ? d->len + length : 1024);
        if (err) return err;
        memcpy(d->private_buffer, caller, d->len);
        d->writepos = d->len;
    }
    engine_error err = reserve(d, d->writepos + length);
    if (err) return err;
    if (length) memcpy(d->private_buffer + d->writepos, bytes, length);
    d->writepos += length;
    // len grows only when writing passes it, so a write after an unread or rewind does not shorten
    // the data.
    if (d->writepos > d->len) d->len = d->writepos;
    return GPGME_No_Error;
}

engine_error data_append_string(engine_data* d, const char* text) {
    if (!text) return GPGME_Invalid_Value;
    // The terminating NUL is not stored.
    return _gpgme_append_data(d, text, strlen(text));
}

size_t data_read_line(engine_data* d, char* buffer, size_t length) {
    if (!buffer || length == 0) return 0;
    memset(buffer, 0, length);
    size_t n = 0;
    // One byte is always kept free so the zeroed buffer stays NUL-terminated. Example: length 4
    // and input "abcdef\n" return 3 with "abc", and the rest is left for the next call.
    while (n + 1 < length) {
        size_t got = 0;
        if (data_read(d, buffer + n, 1, &got) != GPGME_No_Error || got == 0) break;
        if (buffer[n++] == '\n') break;
    }
    return n;
}

engine_error data_to_file(engine_data* d, const char* path) {
    if (!d || !path) {
        // d is released on every path, including invalid arguments.
        data_release(d);
        return GPGME_Invalid_Value;
    }
    // The file is created with owner-only permissions and truncated if it exists.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd == -1) {
        data_release(d);
        return GPGME_File_Error;
    }
    const size_t text_len = d->data ? strnlen(d->data, d->len) : 0;
    size_t done = 0;
    engine_error err = GPGME_No_Error;
    while (done < text_len) {
        // Short writes are continued from done until text_len bytes are out.
        const ssize_t n = write(fd, d->data + done, text_len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = GPGME_File_Error;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) == -1 && !err) err = GPGME_File_Error;
    data_release(d);
    return err;
}
