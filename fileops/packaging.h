// Packing files into zip archives: a signature with its file after a
// signing, files chosen in a dialog, a whole folder, and the sources and
// targets of the sign page's rows. Decides what goes into which archive
// under which names, asks for archive names, reports progress and deletes
// the signing's files afterwards when the sign page asks for it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "batch_runner.h"
#include "prompter.h"

// The packaging options ("Options" in the configuration's Settings section,
// "level,recurse,span mode,volume size"; each missing or unparsable part
// keeps its default). Span mode and volume size are read but not used:
// archives are never split into volumes.
struct PackOptions {
    int level = -1;  // -1 the compressor's default, 0 stored, 1 to 9
    bool recurse = true;
    int spanMode = 0;
    long long volumeSize = 1457500;
};
// Reads the options without writing a default into the file.
PackOptions LoadPackOptions();

// One entry of an archive: the file (empty for a folder entry) and the
// name it is stored under.
struct PackEntry {
    std::string path;
    std::string name;
    bool folder = false;
};

// Bare file names, a repeated name numbered "a (2).txt", "a (3).txt".
std::vector<PackEntry> FileEntries(const std::vector<std::string>& paths);
// The readable regular files under folder, named relative to it; with
// recurse each sub-folder follows the files of its parent as a folder
// entry and then its own files. Linked folders are not entered.
std::vector<PackEntry> FolderEntries(const std::string& folder, bool recurse);
// The name the archive-name dialog starts with: the proposal's file name
// without its folder and its last extension ("" for no proposal).
std::string ArchiveNameProposal(const std::string& proposed);

// The sign page's delete options (combo 1129).
enum delete_option { DELETE_NONE = 0, DELETE_SIGNATURE = 1, DELETE_BOTH = 2, DELETE_SOURCE = 3 };

// What packaging asks the user. Any thread: the application shows its
// dialogs on the GUI thread.
class PackagingUi {
public:
    virtual ~PackagingUi() = default;
    // The save dialog for an archive ("Zip Files" first), opened in folder
    // (empty: the current folder) with the name given; it asks before
    // replacing what the user picked. Nothing when cancelled.
    virtual std::optional<std::string> AskArchiveName(const std::string& initial, const std::string& folder) = 0;
    // Files to pack; empty when cancelled.
    virtual std::vector<std::string> AskFilesToPack() = 0;
    // The folder to pack; nothing when cancelled.
    virtual std::optional<std::string> AskFolderToPack() = 0;
};

// Owned by the application, one for both pages and the batch runner.
class CPackager : public SignaturePacking {
public:
    // pump, when given, keeps the windows painted while the GUI thread packs.
    CPackager(PackagingUi& ui, Prompter& prompter, BatchPages& pages, PackOptions options,
              std::function<void()> pump = {});

    // The password of the archives made after signings (empty: none); the
    // caller's string is left empty.
    void SetSignaturePassword(std::string password);

    // The batch worker's call after a signing (source + ".zip").
    pack_result PackSignedFile(const std::string& source, const std::string& signature, int deleteOption,
                               const std::function<bool()>& stopped) override;
    // The pages' commands, on the GUI thread.
    pack_result PackFiles();
    pack_result PackFolder();
    // The existing files among sources and targets, in that order.
    pack_result PackRows(const std::vector<std::string>& sources, const std::vector<std::string>& targets);

private:
    // The archive-name dialog, opened in folder, and the question about the
    // name written when it is not the one picked.
    std::optional<std::string> AskArchive(const std::string& proposed, const std::string& folder = {});
    // The common run, under the packaging lock from before the name
    // questions; pump keeps the windows painted. An archive that is one of
    // its own entries is refused. A stop shows no message.
    pack_result Pack(const std::string& archive, const std::vector<PackEntry>& entries, const std::string& password,
                     bool pump, const std::function<bool()>& stopped = {});
    void Destroy(const std::string& path);

    PackagingUi& ui_;
    Prompter& prompter_;
    BatchPages& pages_;
    const PackOptions options_;
    std::function<void()> pump_;
    std::mutex password_mutex_;
    std::string password_;
    std::mutex writer_mutex_;  // the packaging lock: one packing, its questions included
};
