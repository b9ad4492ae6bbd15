/*
 * Packs files into zip archives for the sign page's worker and for the pages' commands. Each entry
 * point gathers readable files or a folder walk as PackEntry lists. It takes writer_mutex_ before
 * asking for the archive name, so one packing and its questions run at a time. It then hands the
 * list to Pack, which writes through CZipWriter and reports progress to the pages. The signed-file
 * path copies the password kept under password_mutex_, and may destroy the signing's files once
 * the archive is complete.
 */
#include "packaging.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "atomic_output.h"
#include "config.h"
#include "file_prompts.h"
#include "fileout.h"
#include "folder_names.h"
#include "ini_file.h"
#include "messages.h"
#include "support.h"
#include "ui_text.h"
#include "util.h"
#include "zip_writer.h"

namespace {

// Requires a regular file (a followed link counts) that the effective user may read; folders,
// devices and missing paths fail.
bool IsReadableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

bool HasFile(const std::vector<PackEntry>& entries) {
    return std::any_of(entries.begin(), entries.end(), [](const PackEntry& e) { return !e.folder; });
}

// The folder entries and the files still readable once the archive's name
// is known: a file gone meanwhile is left out rather than failing them all.
std::vector<PackEntry> StillReadable(std::vector<PackEntry> entries) {
    std::erase_if(entries, [](const PackEntry& e) { return !e.folder && !IsReadableFile(e.path); });
    return entries;
}

// name, or "stem (n).ext" with the first n from 2 that is not taken yet.
std::string UniqueName(const std::string& name, std::set<std::string>& taken) {
    // The set holds every name handed out, numbered ones too. With "a.txt" taken, the next "a.txt"
    // becomes "a (2).txt". A leading dot is no extension, so ".profile" becomes ".profile (2)".
    if (taken.insert(name).second) return name;
    const size_t dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : std::string();
    for (int n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
        if (taken.insert(candidate).second) return candidate;
    }
}

void WalkFolder(const std::string& folder, const std::string& prefix, bool recurse, std::vector<PackEntry>& out) {
    std::vector<std::string> folders;
    for (const std::string& name : SortedFolderNames(folder)) {
        const std::string path = folder + "/" + name;
        struct stat st;
        // lstat does not follow links, so a link to a folder is not walked as one; it then fails
        // IsReadableFile's regular-file test and is left out.
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            folders.push_back(name);
        else if (IsReadableFile(path))
            out.push_back({path, prefix + name, false});
    }
    // Without recurse, sub-folders add nothing at all, not even folder entries.
    if (!recurse) return;
    // Sub-folders come after all files of this level, in name order. Each is a folder entry
    // followed by its own contents under "name/".
    for (const std::string& name : folders) {
        out.push_back({std::string(), prefix + name, true});
        WalkFolder(folder + "/" + name, prefix + name + "/", recurse, out);
    }
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // A bare name has no folder, so the dialog then opens in the current folder; "/a" gives "/".
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool HasZipExtension(const std::string& path) {
    // The name must have something before ".zip"; case is ignored, so "A.ZIP" counts.
    return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".zip") == 0;
}

}  // namespace

PackOptions LoadPackOptions() {
    PackOptions options;
    const std::optional<std::string> text = ini::ReadValue(ConfigFilePath(), "Settings", "Options");
    if (!text) return options;
    std::istringstream parts(*text);
    std::string part;
    // Each slot starts at its default and keeps it when its part is missing or stoll throws (not a
    // number, out of range). stoll takes a leading number, so "5x" reads as 5. With "7,0" the
    // level is 7, recurse is off and the rest keep their defaults.
    long long values[4] = {options.level, options.recurse, options.spanMode, options.volumeSize};
    for (long long& value : values) {
        if (!std::getline(parts, part, ',')) break;
        try {
            value = std::stoll(part);
        } catch (const std::exception&) {
        }
    }
    // A level outside -1 to 9 falls back to -1, the compressor's default.
    options.level = values[0] >= -1 && values[0] <= 9 ? static_cast<int>(values[0]) : -1;
    options.recurse = values[1] != 0;
    options.spanMode = static_cast<int>(values[2]);
    options.volumeSize = values[3];
    return options;
}

std::vector<PackEntry> FileEntries(const std::vector<std::string>& paths) {
    std::vector<PackEntry> entries;
    std::set<std::string> taken;
    for (const std::string& path : paths) entries.push_back({path, UniqueName(base_name(path), taken), false});
    return entries;
}

std::vector<PackEntry> FolderEntries(const std::string& folder, bool recurse) {
    std::vector<PackEntry> entries;
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    WalkFolder(root, std::string(), recurse, entries);
    return entries;
}

std::string ArchiveNameProposal(const std::string& proposed) {
    if (proposed.empty()) return std::string();
    const std::string name = base_name(proposed);
    const size_t dot = name.rfind('.');
    // "/d/report.txt" gives "report"; a name whose only dot leads, as ".hidden", keeps it.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

CPackager::CPackager(PackagingUi& ui, Prompter& prompter, BatchPages& pages, PackOptions options,
                     std::function<void()> pump)
    : ui_(ui), prompter_(prompter), pages_(pages), options_(options), pump_(std::move(pump)) {}

void CPackager::SetSignaturePassword(std::string password) {
    std::lock_guard lock(password_mutex_);
    // The old password is wiped before the swap hands its buffer to the by-value parameter, which
    // is destroyed on return.
    wipe_string(password_);
    password_.swap(password);
}

std::optional<std::string> CPackager::AskArchive(const std::string& proposed, const std::string& folder) {
    std::optional<std::string> chosen = ui_.AskArchiveName(ArchiveNameProposal(proposed), folder);
    // An empty name counts as a cancel.
    if (!chosen || chosen->empty()) return std::nullopt;
    if (HasZipExtension(*chosen)) return chosen;
    // zip is the default extension, also after a name that has another; the
    // dialog asked about the name without it.
    *chosen += ".zip";
    if (!ConfirmOverwrite(prompter_, *chosen)) return std::nullopt;
    return chosen;
}

pack_result CPackager::PackSignedFile(const std::string& source, const std::string& signature, int deleteOption,
                                      const std::function<bool()>& stopped) {
    if (!IsReadableFile(source) || !IsReadableFile(signature)) return PACK_NOTHING;
    // Held from the question on: an archive another packing makes meanwhile
    // is asked about, not replaced unseen.
    std::lock_guard writer(writer_mutex_);
    const std::string proposed = source + ".zip";
    const std::optional<std::string> archive =
        ReplaceOrRename(prompter_, proposed, [&] { return AskArchive(proposed, FolderOf(source)); });
    if (!archive) return PACK_NOTHING;
    std::string password;
    const wipe_on_exit password_wipe(password);
    {
        std::lock_guard lock(password_mutex_);
        // Copied under its own lock so SetSignaturePassword can run during the packing; the copy
        // is wiped when this call returns.
        password = password_;
    }
    const pack_result result = Pack(*archive, FileEntries({source, signature}), password, false, stopped);
    // Only what the archive holds, read back whole, may go.
    if (result != PACK_DONE || deleteOption <= DELETE_NONE || deleteOption > DELETE_SOURCE) return result;
    pages_.AppendLog(BATCH_SIGN_PAGE, GetUiText("MainDlgMsg", "9", "删除签名文件") + "\r\n");
    // DELETE_SIGNATURE and DELETE_BOTH destroy the signature; DELETE_BOTH and DELETE_SOURCE
    // destroy the source. The log line is added for all three.
    if (deleteOption != DELETE_SOURCE) Destroy(signature);
    if (deleteOption == DELETE_BOTH || deleteOption == DELETE_SOURCE) Destroy(source);
    return result;
}

void CPackager::Destroy(const std::string& path) { engine_support_destroy_file(path.c_str(), DESTROY_OVERWRITE); }

pack_result CPackager::PackFiles() {
    std::vector<std::string> files;
    // Unreadable picks are dropped before any question, so a pick with none readable asks nothing.
    for (const std::string& path : ui_.AskFilesToPack())
        if (IsReadableFile(path)) files.push_back(path);
    if (files.empty()) return PACK_NOTHING;
    std::lock_guard writer(writer_mutex_);
    const std::optional<std::string> archive = AskArchive(std::string());
    if (!archive) return PACK_NOTHING;
    return Pack(*archive, StillReadable(FileEntries(files)), std::string(), true);
}

pack_result CPackager::PackFolder() {
    const std::optional<std::string> folder = ui_.AskFolderToPack();
    if (!folder) return PACK_NOTHING;
    // Walked before the lock, so a folder with no readable file ends here without a name dialog.
    const std::vector<PackEntry> entries = FolderEntries(*folder, options_.recurse);
    if (!HasFile(entries)) return PACK_NOTHING;
    std::lock_guard writer(writer_mutex_);
    const std::optional<std::string> archive = AskArchive(std::string());
    if (!archive) return PACK_NOTHING;
    return Pack(*archive, StillReadable(entries), std::string(), true);
}

pack_result CPackager::PackRows(const std::vector<std::string>& sources, const std::vector<std::string>& targets) {
    std::vector<std::string> files;
    for (const auto* list : {&sources, &targets})
        for (const std::string& path : *list)
            if (IsReadableFile(path)) files.push_back(path);
    if (files.empty()) return PACK_NOTHING;
    std::lock_guard writer(writer_mutex_);
    // The first readable source proposes the name. A path in both lists, or two files of one name,
    // is stored numbered by FileEntries.
    const std::optional<std::string> archive = AskArchive(files.front());
    if (!archive) return PACK_NOTHING;
    return Pack(*archive, StillReadable(FileEntries(files)), std::string(), true);
}

pack_result CPackager::Pack(const std::string& archive, const std::vector<PackEntry>& entries,
                            const std::string& password, bool pump, const std::function<bool()>& stopped) {
    // The archive would replace the entry, and a delete option then destroy
    // what it holds.
    std::vector<const char*> inputs;
    for (const PackEntry& e : entries)
        if (!e.folder) inputs.push_back(e.path.c_str());
    // Only file entries are compared; a match ends the run before anything is created.
    if (output_is_an_input(archive, inputs.data(), static_cast<int>(inputs.size()))) {
        ShowMessage(prompter_, GetUiText("MainDlgMsg", "ZipIsInput", "压缩文件不能是要打包的文件之一:\n") + archive,
                    HintCaption(), BOX_OK);
        return PACK_FAILED;
    }
    // Checked after StillReadable, since every file may have gone while the name was asked.
    if (!HasFile(entries)) return PACK_NOTHING;
    pages_.SetProgress(0);
    CZipWriter writer;
    bool ok = writer.Create(archive);
    writer.SetPassword(password);
    // A failed Create, AddFolder or AddFile stops the loop, and the && below then skips Close, so
    // the writer's error text is shown without a write.
    for (size_t i = 0; ok && i < entries.size(); ++i)
        ok = entries[i].folder ? writer.AddFolder(entries[i].name)
                               : writer.AddFile(entries[i].path, entries[i].name, options_.level);
    // Progress is sent only when the percentage changes. shown starts at -1, so the first report
    // always goes out.
    int shown = -1;
    ok = ok && writer.Close(
                   [&](int percent) {
                       if (percent != shown) pages_.SetProgress(shown = percent);
                       if (pump && pump_) pump_();
                   },
                   stopped);
    pages_.SetProgress(0);
    if (ok) return PACK_DONE;
    if (!(stopped && stopped())) ShowMessage(prompter_, writer.Error(), HintCaption(), BOX_OK);
    return PACK_FAILED;
}
