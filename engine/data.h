// Data objects: the bytes that go to the engine and come back from it.
// A data object belongs to its caller.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "error.h"

enum engine_data_kind { DATA_KIND_NONE = 0, DATA_KIND_MEM = 1, DATA_KIND_CB = 4 };
enum engine_data_mode { DATA_MODE_IN = 1, DATA_MODE_OUT = 2, DATA_MODE_INOUT = 3 };

// Read callback: fills at most length bytes and returns 0 with *nread set,
// or non-zero at its end.
using data_read_cb = int (*)(void* value, char* buffer, size_t length, size_t* nread);

struct engine_data {
    size_t len = 0;                 // valid bytes
    const char* data = nullptr;     // private buffer or caller memory
    int kind = DATA_KIND_NONE;
    int mode = DATA_MODE_INOUT;
    data_read_cb read_cb = nullptr;
    void* read_cb_value = nullptr;
    bool read_cb_eof = false;
    size_t readpos = 0;
    size_t writepos = 0;
    size_t private_len = 0;         // capacity of private_buffer
    char* private_buffer = nullptr;
    bool secret = false;            // wipe the private buffer on release
};

engine_error data_new(engine_data** d);
engine_error data_new_from_mem(engine_data** d, const char* bytes, size_t length, bool copy);
engine_error data_new_with_read_cb(engine_data** d, data_read_cb cb, void* value);
// Reads a whole file (at most 16 MiB).
engine_error data_new_from_file(engine_data** d, const char* path);
engine_error data_append_file(engine_data* d, const char* path);
void data_release(engine_data* d);
// Wipes and empties what the engine wrote into d (a failed run's output).
void data_clear(engine_data* d);
// Releases d and returns its bytes with a NUL appended (free() them).
char* data_release_and_get_mem(engine_data* d, size_t* length);
// A new NUL-terminated copy of the bytes (free() it), nullptr when empty.
char* data_get_string(engine_data* d);
int data_kind(const engine_data* d);
void data_set_mode(engine_data* d, int mode);
int data_get_mode(const engine_data* d);
// Marks d as holding a secret: its buffer is wiped when freed.
void data_set_secret(engine_data* d);
engine_error data_rewind(engine_data* d);
// 0 with *nread bytes, GPGME_EOF at the end.
engine_error data_read(engine_data* d, char* buffer, size_t length, size_t* nread);
bool data_is_at_end(const engine_data* d);
engine_error data_unread(engine_data* d, const char* bytes, size_t length);
engine_error _gpgme_append_data(engine_data* d, const char* bytes, size_t length);
engine_error data_append_string(engine_data* d, const char* text);
// Reads one line (newline kept) into buffer; returns the bytes read.
size_t data_read_line(engine_data* d, char* buffer, size_t length);
// Writes the text up to its first NUL to path and releases d.
engine_error data_to_file(engine_data* d, const char* path);

// Largest file data_new_from_file accepts.
inline constexpr size_t data_file_limit = 0x1000000;

// Reads the file at path chunk by chunk into take. The open does not block
// on a FIFO. A folder, and with regular_only anything but a regular file,
// gives GPGME_File_Error; a file of more than limit bytes, also one that
// grows past it while read, GPGME_General_Error. An error of take ends the
// reading with it.
using file_chunk_sink = std::function<engine_error(const char* bytes, size_t length)>;
engine_error read_file_chunks(const char* path, size_t limit, bool regular_only, const file_chunk_sink& take);
// The bytes of a regular file of at most limit bytes, appended to bytes.
engine_error read_regular_file(const char* path, size_t limit, std::string& bytes);
