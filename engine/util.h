// Small shared helpers of the engine bridge: recipient lists, temporary
// files, clipboard transfer, armor detection, and the bridge's start-up and
// shut-down.
#pragma once

#include <string>
#include <vector>

#include "data.h"
#include "error.h"

struct engine_process;

// ---- Recipient lists. New names go to the front, so the list reads in
// the reverse order of adding.
struct recipient_entry {
    std::string name;
    int validity = 0;
};
struct recipient_list {
    std::vector<recipient_entry> entries;  // front first
};

engine_error recipients_new(recipient_list** list);
void recipients_release(recipient_list* list);
engine_error recipients_add(recipient_list* list, const char* name);
engine_error recipients_add_with_validity(recipient_list* list, const char* name, int validity);
int recipients_count(const recipient_list* list);
const char* recipients_get(const recipient_list* list, int index);
// Enumeration: cursor starts at 0; next returns nullptr at the end.
void recipients_enum_open(const recipient_list* list, size_t* cursor);
const char* recipients_enum_read(const recipient_list* list, size_t* cursor);
void recipients_enum_close(const recipient_list* list, size_t* cursor);
// "-r" and the name for each entry, each name one word.
void recipients_append_args(const recipient_list* list, engine_process* runner);
// True when every entry has validity 4 (full) or 5 (ultimate).
bool recipients_all_valid(const recipient_list* list);

// ---- Temporary files of engine runs: in a private 0700 directory, named
// uniquely per operation (contexts on several threads never share one),
// created exclusively, destroyed after use (they may hold plaintext).
struct temp_names {
    std::string in;   // the file given to the engine
    std::string out;  // the file the engine writes
};
// The private folder itself (made on first use); empty when it cannot be
// made.
std::string temp_folder();
// Fresh names for one operation; GPGME_File_Error when the private
// directory cannot be made.
engine_error temp_names_new(temp_names* names);
using temp_remover_fn = int (*)(const char* path);
// Destroys both files (with remover when given) and forgets the names.
void temp_files_remove(temp_names* names, temp_remover_fn remover);
// Rewinds d and appends the file at path to it.
engine_error data_from_temp_out(engine_data* d, const std::string& path);
// Writes every byte d yields (memory or read callback) to a new file at
// path, created exclusively.
engine_error data_to_temp_in(engine_data* d, const std::string& path);

// ---- Clipboard. The application supplies the real clipboard; tests a fake.
// The port is called on whichever thread runs a text operation: the GUI
// thread or a worker. An implementation must therefore be callable from
// any thread; the Qt one runs a call on the GUI thread directly and queues
// a worker's call to the GUI thread, the worker waiting until it is done
// or the port is cancelled at shut-down (then the call fails). The port
// set must outlive every operation that may use it.
class clipboard_port {
public:
    virtual ~clipboard_port() = default;
    // 0 with the text, GPGME_Clip_Open when the clipboard cannot be opened,
    // GPGME_Clip_Get when it holds no text.
    virtual engine_error read_text(std::string& text) = 0;
    // Replaces the clipboard's contents.
    virtual engine_error write_text(const std::string& text) = 0;
};
void clipboard_set_port(clipboard_port* port);
clipboard_port* clipboard_get_port();

engine_error clipboard_get(engine_data** d);
engine_error clipboard_put_and_release(engine_data* d);
engine_error clipboard_has_text(bool* flag);
// The text of d (malloc'ed, NUL-terminated, nullptr when empty); releases d.
engine_error data_take_text(engine_data* d, char** text, size_t* length);

enum armor_kind_bits {
    ARMOR_MESSAGE = 1,
    ARMOR_SIGNED_MESSAGE = 2,
    ARMOR_SIGNATURE = 4,
    ARMOR_PUBLIC_KEY = 8,
    ARMOR_SECRET_KEY = 16,
    ARMOR_ESCAPED = 32,
};
engine_error armor_kinds(const char* text, int* flags);
engine_error clipboard_armor_kinds(int* flags);

// ---- Secrets held in strings (passphrases, parameter blocks).
// Overwrites the whole buffer, also the bytes beyond the text that a
// shortened or moved-from string keeps, and empties the string.
void wipe_string(std::string& s);
// Wipes the string when the scope ends, however it ends.
class wipe_on_exit {
public:
    explicit wipe_on_exit(std::string& s) : s_(s) {}
    ~wipe_on_exit() { wipe_string(s_); }
    wipe_on_exit(const wipe_on_exit&) = delete;
    wipe_on_exit& operator=(const wipe_on_exit&) = delete;

private:
    std::string& s_;
};

// ---- The bridge's start-up and shut-down. Either may run beside
// operations on other threads: shut-down destroys only temporary files no
// running operation holds, and ends only abandoned engines.
void engine_init();
void engine_cleanup();
