// Files an operation writes. The engine writes beside the target under a
// temporary name, which replaces the target only when the operation
// succeeded: a failed, cut-off or killed run leaves no partial output and
// an existing target as it was.
#pragma once

#include <string>
#include <vector>

#include "atomic_output.h"
#include "error.h"

struct file_output {
    staged_file file;     // file.temp is the name the engine is given
    bool secret = false;  // plaintext: overwritten before it is removed
};

// Reserves a new temporary file beside the file target resolves to (the
// mode a file the engine made would get); GPGME_File_Error when the folder
// takes no file or the target may not be replaced.
engine_error file_output_reserve(file_output* out, const std::string& target, bool secret);
// With result 0 moves the temporary file over the target, keeping the mode
// of a file it replaces (a failed move is GPGME_File_Error); otherwise, or
// when the move failed, destroys it. Returns the operation's result.
engine_error file_output_settle(file_output* out, engine_error result);

// The name the engine gives the output for input when it names it itself:
// ".asc" when armored, else ".sig" for a detached signature, else ".gpg".
std::string engine_output_name(const std::string& input, bool armor, bool detached);
// The plaintext's name for an encrypted file: its name without the suffix
// of an OpenPGP message (".gpg", ".pgp", ".asc", ".sig"); empty when it has
// none.
std::string plaintext_name(const std::string& name);

// True when output is the same file as one of the count names: the same
// device and inode once links are followed, or the same path once links
// and its folder are resolved.
bool output_is_an_input(const std::string& output, const char* const* names, int count);

// The files of one call: each input and the file it is written to (empty
// while no name is known).
struct file_plan {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};
// GPGME_Invalid_Value when output i is one of the inputs or the same file
// as another output, else 0.
engine_error check_output(const file_plan& plan, size_t i);
// check_output for every named output.
engine_error check_outputs(const file_plan& plan);
