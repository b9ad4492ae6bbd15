// Buffered byte reader with a chain of filters: the bottom layer reads a
// file, each layer pushed on top transforms the bytes of the one below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct iobuf;

// The bytes of the layer below a filter.
class iobuf_source {
public:
    iobuf_source(iobuf* reader, size_t layer) : reader_(reader), layer_(layer) {}
    // The next byte, or -1 at the end of the data or after an error.
    int get();
    // Up to size bytes; fewer only at the end or after an error.
    size_t read(uint8_t* out, size_t size);

private:
    iobuf* reader_;
    size_t layer_;
};

class iobuf_filter {
public:
    virtual ~iobuf_filter() = default;
    // Writes up to size (> 0) bytes into out: the count, 0 at the end of the
    // data, -1 on an error (which ends the data for good).
    virtual long fill(iobuf_source& below, uint8_t* out, size_t size) = 0;
};

inline constexpr size_t iobuf_buffer_size = 8192;

// Opens a regular file for reading; nullptr when path is null or empty or
// names no regular file that can be opened. Never reads standard input.
iobuf* iobuf_open_path(const char* path);
// Reads bytes in memory that outlive the reader (named name in messages).
iobuf* iobuf_open_memory(const std::string& bytes, const char* name);
// Closes the file, wipes and frees every buffer. 0, or -1 when the file
// could not be closed.
int iobuf_close(iobuf* reader);
// Kept for the callers' sequence: files are never kept open for reuse.
void iobuf_set_no_cache(iobuf* reader);
// The file's size, 0 when it cannot be read.
uint64_t iobuf_file_length(iobuf* reader);
// Moves the file to an absolute position and clears the buffers; filters
// pushed on top are removed. 0, or -1 when the file cannot seek.
int iobuf_seek(iobuf* reader, uint64_t position);
void iobuf_push_filter(iobuf* reader, std::unique_ptr<iobuf_filter> filter);
// Reads from the top of the chain.
int iobuf_get(iobuf* reader);
// The next byte without consuming it, -1 at the end.
int iobuf_peek(iobuf* reader);
size_t iobuf_read(iobuf* reader, uint8_t* out, size_t size);
// True once a layer reported an error.
bool iobuf_error(const iobuf* reader);
// The path the reader was opened on, for messages.
const char* iobuf_name(const iobuf* reader);
