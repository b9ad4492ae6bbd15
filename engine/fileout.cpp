/*
 * Stages an operation's output files and guards their names. file_output_reserve creates a
 * temporary file beside the target and closes its descriptor so the engine opens it by name;
 * file_output_settle later moves it over the target or destroys it. The same-file checks compare
 * device and inode, or resolved paths when a file is missing, to refuse an output that would
 * overwrite an input or another output.
 */
#include "fileout.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "support.h"

namespace {

// The path with its folder resolved (the file itself need not exist).
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    // When the folder cannot be resolved, for example because it does not exist, the path comes
    // back unchanged.
    if (!realpath(parent_folder(path).c_str(), buffer)) return path;
    return std::string(buffer) + "/" + base_name(path);
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // Not there yet: where a write would land (a dangling link's file).
    return resolved(ResolveOutputTarget(a)) == resolved(ResolveOutputTarget(b));
}

}  // namespace

engine_error file_output_reserve(file_output* out, const std::string& target, bool secret) {
    out->secret = secret;
    out->file.durable = false;
    if (!staged_reserve(&out->file, target, STAGED_HIDDEN, 0666)) return GPGME_File_Error;
    // The engine writes the file by its name.
    close(out->file.fd);
    out->file.fd = -1;
    return GPGME_No_Error;
}

engine_error file_output_settle(file_output* out, engine_error result) {
    if (out->file.temp.empty()) return result;
    // A failed commit turns a success into GPGME_File_Error, so the discard below still runs for
    // it.
    if (!result && !staged_commit(&out->file)) result = GPGME_File_Error;
    if (result) staged_discard(&out->file, out->secret ? DESTROY_OVERWRITE : DESTROY_UNLINK);
    return result;
}

std::string engine_output_name(const std::string& input, bool armor, bool detached) {
    // Armor wins over detached: "a.txt", armored and detached, gives "a.txt.asc".
    return input + (armor ? ".asc" : detached ? ".sig" : ".gpg");
}

std::string plaintext_name(const std::string& name) {
    for (const char* suffix : {".gpg", ".pgp", ".asc", ".sig"}) {
        const size_t n = std::strlen(suffix);
        // A suffix alone or right after a '/' does not count: "msg.gpg" gives "msg", while ".gpg"
        // and "d/.gpg" give empty. Only the last suffix goes, so "x.asc.gpg" gives "x.asc".
        if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0 && name[name.size() - n - 1] != '/')
            return name.substr(0, name.size() - n);
    }
    return std::string();
}

bool output_is_an_input(const std::string& output, const char* const* names, int count) {
    for (int i = 0; i < count; ++i)
        if (names[i] && same_file(output, names[i])) return true;
    return false;
}

engine_error check_output(const file_plan& plan, size_t i) {
    const std::string& output = plan.outputs[i];
    for (const std::string& input : plan.inputs)
        if (same_file(output, input)) return GPGME_Invalid_Value;
    for (size_t j = 0; j < plan.outputs.size(); ++j)
        if (j != i && !plan.outputs[j].empty() && same_file(output, plan.outputs[j])) return GPGME_Invalid_Value;
    return GPGME_No_Error;
}

engine_error check_outputs(const file_plan& plan) {
    for (size_t i = 0; i < plan.outputs.size(); ++i)
        if (!plan.outputs[i].empty() && check_output(plan, i)) return GPGME_Invalid_Value;
    return GPGME_No_Error;
}
