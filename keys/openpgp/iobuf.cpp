/*
 * Keeps a stack of buffered layers over one source, either a file descriptor or a string the
 * caller owns. Layer 0 reads the source directly, and each higher layer refills by calling its
 * filter with an iobuf_source bound to the layer below, so a read at the top pulls bytes up
 * through every filter on demand. The public reads all work on the top layer. End of data stays
 * set per layer until iobuf_seek clears it, and each buffer is wiped before it is freed or reused.
 */
#include "iobuf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>

#include "diag.h"

namespace {

// One level of the chain: pos up to len is the unread window of buf, and eof, once set, stops any
// further refill of this layer.
struct layer {
    std::unique_ptr<iobuf_filter> filter;  // none for the file at the bottom
    std::unique_ptr<uint8_t[]> buf{new uint8_t[iobuf_buffer_size]};
    size_t pos = 0, len = 0;
    bool eof = false;
};

}  // namespace

struct iobuf {
    int fd = -1;
    // Not owned, so the string must outlive the reader; fd stays -1 in this mode.
    const std::string* memory = nullptr;  // read instead of fd when set
    size_t memory_pos = 0;
    std::string name;
    // Index 0 reads the file or memory; the back element is the one callers read.
    std::vector<layer> layers;
    bool error = false;
};

namespace {

// Clears the whole buffer, not only its filled part, and empties the window.
void wipe(layer& l) {
    OPENSSL_cleanse(l.buf.get(), iobuf_buffer_size);
    l.pos = l.len = 0;
}

// Returns the count read, 0 at the end and -1 on an error, retrying a read cut short by a signal;
// from memory it copies what remains, e.g. 3 bytes left with size 8192 gives 3.
long read_file(iobuf* r, uint8_t* out, size_t size) {
    if (r->memory) {
        const size_t n = std::min(size, r->memory->size() - r->memory_pos);
        std::memcpy(out, r->memory->data() + r->memory_pos, n);
        r->memory_pos += n;
        return static_cast<long>(n);
    }
    for (;;) {
        const ssize_t n = ::read(r->fd, out, size);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

// Refills layer i; false at the end of its data.
bool refill(iobuf* r, size_t i) {
    layer& l = r->layers[i];
    if (l.eof) return false;
    long n;
    if (i == 0) {
        n = read_file(r, l.buf.get(), iobuf_buffer_size);
    } else {
        // The filter pulls from layer i-1 through this source, which refills that layer in turn,
        // down to the file.
        iobuf_source below(r, i - 1);
        n = l.filter->fill(below, l.buf.get(), iobuf_buffer_size);
    }
    // A failed read marks the whole reader, not only this layer; a failure or a zero count ends
    // this layer, so its filter is never asked again after reporting the end.
    if (n < 0) r->error = true;
    l.pos = 0;
    l.len = n > 0 ? static_cast<size_t>(n) : 0;
    if (n <= 0) l.eof = true;
    return l.len > 0;
}

int layer_get(iobuf* r, size_t i) {
    layer& l = r->layers[i];
    if (l.pos == l.len && !refill(r, i)) return -1;
    return l.buf[l.pos++];
}

size_t layer_read(iobuf* r, size_t i, uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        layer& l = r->layers[i];
        // Spans as many refills as needed; a short count means this layer has ended.
        if (l.pos == l.len && !refill(r, i)) break;
        const size_t n = std::min(size - done, l.len - l.pos);
        std::memcpy(out + done, l.buf.get() + l.pos, n);
        l.pos += n;
        done += n;
    }
    return done;
}

}  // namespace

int iobuf_source::get() { return layer_get(reader_, layer_); }

size_t iobuf_source::read(uint8_t* out, size_t size) { return layer_read(reader_, layer_, out, size); }

iobuf* iobuf_open_path(const char* path) {
    if (!path || !*path) return nullptr;
    // Non-blocking, so a FIFO without a writer cannot hang the open; only
    // regular files are read.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd == -1) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    auto* r = new iobuf;
    r->fd = fd;
    r->name = path;
    r->layers.emplace_back();
    return r;
}

iobuf* iobuf_open_memory(const std::string& bytes, const char* name) {
    auto* r = new iobuf;
    r->memory = &bytes;
    r->name = name ? name : "";
    r->layers.emplace_back();
    return r;
}

int iobuf_close(iobuf* reader) {
    if (!reader) return 0;
    // Top down: a filter's free step may still look at the layers below.
    while (!reader->layers.empty()) {
        wipe(reader->layers.back());
        reader->layers.pop_back();
    }
    const int rc = reader->fd == -1 ? 0 : ::close(reader->fd);
    delete reader;
    return rc == 0 ? 0 : -1;
}

void iobuf_set_no_cache(iobuf*) {}

uint64_t iobuf_file_length(iobuf* reader) {
    struct stat st;
    if (!reader || fstat(reader->fd, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

int iobuf_seek(iobuf* reader, uint64_t position) {
    if (!reader) return -1;
    if (reader->layers.size() > 1) pgp_log("pop_filter called in iobuf_seek - please report\n");
    while (reader->layers.size() > 1) {
        wipe(reader->layers.back());
        reader->layers.pop_back();
    }
    // Only the bottom layer stays; its window is emptied and its end and error flags cleared so
    // reading resumes at the new position.
    layer& bottom = reader->layers[0];
    wipe(bottom);
    bottom.eof = false;
    reader->error = false;
    return lseek(reader->fd, static_cast<off_t>(position), SEEK_SET) == -1 ? -1 : 0;
}

void iobuf_push_filter(iobuf* reader, std::unique_ptr<iobuf_filter> filter) {
    if (!reader || !filter) return;
    layer l;
    l.filter = std::move(filter);
    // The new layer starts with an empty window, so the first read through it calls the filter.
    reader->layers.push_back(std::move(l));
}

int iobuf_get(iobuf* reader) { return reader ? layer_get(reader, reader->layers.size() - 1) : -1; }

int iobuf_peek(iobuf* reader) {
    if (!reader) return -1;
    layer& l = reader->layers.back();
    // The same refill as a get, but pos stays put, so the next get returns this byte.
    if (l.pos == l.len && !refill(reader, reader->layers.size() - 1)) return -1;
    return l.buf[l.pos];
}

size_t iobuf_read(iobuf* reader, uint8_t* out, size_t size) {
    if (!reader) return 0;
    return layer_read(reader, reader->layers.size() - 1, out, size);
}

bool iobuf_error(const iobuf* reader) { return !reader || reader->error; }

const char* iobuf_name(const iobuf* reader) { return reader ? reader->name.c_str() : ""; }
