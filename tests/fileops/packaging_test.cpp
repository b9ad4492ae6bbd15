// Packing into zip archives: the stored names, every kind of archive as
// unzip sees it, the delete options against success, failure, cancel and a
// stop, and a full disk.
#include "packaging.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "child_run.h"
#include "config.h"
#include "ini_file.h"
#include "scripted_packaging_ui.h"
#include "scripted_prompter.h"
#include "test_support.h"
#include "zip_writer.h"

using testsupport::TempDir;
using testsupport::file_exists;
using testsupport::files_in;
using testsupport::read_file;
using testsupport::write_file;

namespace {

using Strings = std::vector<std::string>;

class RecordedPages : public BatchPages {
public:
    void ShowItemResult(int, int, const std::string&, const std::string&, const std::string&, int) override {}
    void AppendLog(int mode, const std::string& text) override { log.push_back({mode, text}); }
    void BatchEnded(int) override {}
    void SetStatusText(const std::string&) override {}
    void SetProgress(int percent) override { progress.push_back(percent); }
    std::vector<std::pair<int, std::string>> log;
    std::vector<int> progress;
};

// unzip's words for the archive; its output in *out.
int unzip(const Strings& args, std::string* out = nullptr) {
    Strings words{"/usr/bin/unzip"};
    words.insert(words.end(), args.begin(), args.end());
    return testsupport::spawn_and_wait(words, {}, out).exit_code;
}

Strings names_in(const std::string& archive) {
    std::string out;
    EXPECT_EQ(unzip({"-Z1", archive}, &out), 0) << archive;
    Strings names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
}

std::string entry_of(const std::string& archive, const std::string& name, const std::string& password = {}) {
    std::string out;
    Strings args{"-p"};
    if (!password.empty()) args.insert(args.end(), {"-P", password});
    args.insert(args.end(), {archive, name});
    unzip(args, &out);
    return out;
}

std::string random_bytes(size_t n) {
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

class Packaging : public ::testing::Test {
protected:
    std::string put(const std::string& name, const std::string& bytes) {
        const std::string path = dir.file(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        write_file(path, bytes);
        return path;
    }

    testsupport::TestAppDir app{testsupport::Engine::Fake, false};
    TempDir dir;
    testsupport::ScriptedPackagingUi ui;
    ScriptedPrompter prompter;
    RecordedPages pages;
    CPackager packager{ui, prompter, pages, PackOptions{}};
};

}  // namespace

TEST(PackEntryNames, FilesByBareNameWithRepeatsNumbered) {
    const std::vector<std::pair<Strings, Strings>> cases = {
        {{"/a/x.txt", "/b/y.txt"}, {"x.txt", "y.txt"}},
        {{"/a/x.txt", "/b/x.txt", "/c/x.txt"}, {"x.txt", "x (2).txt", "x (3).txt"}},
        {{"/a/README", "/b/README"}, {"README", "README (2)"}},
        {{"/a/x.tar.gz", "/b/x.tar.gz"}, {"x.tar.gz", "x.tar (2).gz"}},
        {{"/a/.profile", "/b/.profile"}, {".profile", ".profile (2)"}},
        // A number already taken by a real file is skipped.
        {{"/a/x (2).txt", "/b/x.txt", "/c/x.txt"}, {"x (2).txt", "x.txt", "x (3).txt"}},
        {{"/数据/报告 一.doc", "/其他/报告 一.doc"}, {"报告 一.doc", "报告 一 (2).doc"}},
        {{"/a/\"q\" b.txt", "/a/-n", "/a/--help.sig"}, {"\"q\" b.txt", "-n", "--help.sig"}},
        {{"plain.txt"}, {"plain.txt"}},
    };
    for (const auto& [paths, names] : cases) {
        Strings got;
        for (const PackEntry& e : FileEntries(paths)) {
            EXPECT_FALSE(e.folder);
            got.push_back(e.name);
        }
        EXPECT_EQ(got, names) << paths.front();
    }
}

TEST(PackEntryNames, ArchiveNameProposal) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/d/report.doc.zip", "report.doc"}, {"report.doc", "report"}, {"/d/noext", "noext"},
        {"/d/.hidden", ".hidden"},           {"", ""},                 {"/d/报告.txt", "报告"},
    };
    for (const auto& [proposed, initial] : cases) EXPECT_EQ(ArchiveNameProposal(proposed), initial) << proposed;
}

TEST_F(Packaging, FolderEntriesAreRelativeAndNested) {
    put("top/a.txt", "a");
    put("top/.hidden", "h");
    put("top/子目录/b.txt", "b");
    put("top/子目录/深 层/c d.txt", "c");
    std::filesystem::create_directories(dir.file("top/empty"));
    mkfifo(dir.file("top/fifo").c_str(), 0600);
    std::filesystem::create_directory_symlink(dir.file("top/子目录"), dir.file("top/loop"));
    std::filesystem::create_symlink(dir.file("top/a.txt"), dir.file("top/link.txt"));

    Strings names;
    for (const PackEntry& e : FolderEntries(dir.file("top") + "/", true)) {
        names.push_back(e.name + (e.folder ? "/" : ""));
        if (!e.folder) EXPECT_EQ(e.path, dir.file("top/" + e.name));
    }
    EXPECT_EQ(names, (Strings{".hidden", "a.txt", "link.txt", "empty/", "子目录/", "子目录/b.txt", "子目录/深 层/",
                              "子目录/深 层/c d.txt"}));

    names.clear();
    for (const PackEntry& e : FolderEntries(dir.file("top"), false)) names.push_back(e.name);
    EXPECT_EQ(names, (Strings{".hidden", "a.txt", "link.txt"}));
}

// Each command's archive passes unzip's test and holds what it should under
// relative names; only the signature's archive carries the password.
TEST_F(Packaging, EveryArchiveKindPassesUnzip) {
    const std::string doc = put("report.doc", random_bytes(70000));
    const std::string sig = put("report.doc.sig", "signature bytes");
    packager.SetSignaturePassword("pw 密码");
    ASSERT_EQ(packager.PackSignedFile(doc, sig, DELETE_NONE, {}), PACK_DONE);
    const std::string signed_zip = doc + ".zip";
    EXPECT_EQ(names_in(signed_zip), (Strings{"report.doc", "report.doc.sig"}));
    EXPECT_EQ(unzip({"-t", "-P", "pw 密码", signed_zip}), 0);
    EXPECT_NE(unzip({"-t", "-P", "wrong", signed_zip}), 0);
    EXPECT_EQ(entry_of(signed_zip, "report.doc", "pw 密码"), read_file(doc));
    EXPECT_EQ(pages.progress.back(), 0);
    EXPECT_NE(std::find(pages.progress.begin(), pages.progress.end(), 100), pages.progress.end());

    ui.files = {doc, put("other/report.doc", "second"), dir.file("missing.txt"), put("-n \"x\".txt", "dash")};
    ui.archiveNames = {dir.file("files")};
    ASSERT_EQ(packager.PackFiles(), PACK_DONE);
    EXPECT_EQ(ui.archiveInitials.back(), "");
    EXPECT_EQ(names_in(dir.file("files.zip")), (Strings{"report.doc", "report (2).doc", "-n \"x\".txt"}));
    EXPECT_EQ(unzip({"-t", dir.file("files.zip")}), 0);
    EXPECT_EQ(entry_of(dir.file("files.zip"), "report (2).doc"), "second");

    put("tree/一.txt", "one");
    put("tree/二/三.txt", "three");
    ui.folder = dir.file("tree");
    ui.archiveNames = {dir.file("tree.zip")};
    ASSERT_EQ(packager.PackFolder(), PACK_DONE);
    EXPECT_EQ(names_in(dir.file("tree.zip")), (Strings{"一.txt", "二/", "二/三.txt"}));
    EXPECT_EQ(unzip({"-t", dir.file("tree.zip")}), 0);
    EXPECT_EQ(entry_of(dir.file("tree.zip"), "二/三.txt"), "three");

    // A target column holding an error text packs nothing from that row.
    ui.archiveNames = {dir.file("rows.zip")};
    ASSERT_EQ(packager.PackRows({doc, dir.file("gone.txt")}, {sig, "签名失败"}), PACK_DONE);
    EXPECT_EQ(ui.archiveInitials.back(), "report");
    EXPECT_EQ(names_in(dir.file("rows.zip")), (Strings{"report.doc", "report.doc.sig"}));
    EXPECT_EQ(unzip({"-t", dir.file("rows.zip")}), 0);

    EXPECT_EQ(packager.PackRows({dir.file("gone.txt")}, {"签名失败"}), PACK_NOTHING);
    ui.files = {dir.file("missing.txt")};
    EXPECT_EQ(packager.PackFiles(), PACK_NOTHING);
    EXPECT_TRUE(prompter.Shown().empty());
}

// A name without the zip extension gets it, and the name then written is
// asked about; a No there writes nothing. A name picked as it is was asked
// about by the dialog and is not asked about again.
TEST_F(Packaging, ChosenNamesGetTheZipExtension) {
    const std::string a = put("a.txt", "a");
    ui.files = {a};
    const std::string kept = put("report.doc.zip", "old archive");
    ui.archiveNames = {dir.file("report.doc")};
    prompter.Answer({ANSWER_NO});
    EXPECT_EQ(packager.PackFiles(), PACK_NOTHING);
    EXPECT_EQ(read_file(kept), "old archive");
    ASSERT_EQ(prompter.Shown().size(), 1u);
    EXPECT_NE(prompter.Shown()[0].text.find(kept), std::string::npos);

    ui.archiveNames = {dir.file("x.ZIP")};
    ASSERT_EQ(packager.PackFiles(), PACK_DONE);
    EXPECT_EQ(names_in(dir.file("x.ZIP")), (Strings{"a.txt"}));

    prompter.Clear();
    ui.archiveNames = {kept};
    ASSERT_EQ(packager.PackFiles(), PACK_DONE);
    EXPECT_EQ(names_in(kept), (Strings{"a.txt"}));
    EXPECT_TRUE(prompter.Shown().empty());
}

// Signing x.zip, with x.zip.zip there and not to be replaced: the name
// dialog opens beside the file and proposes x.zip. Taking it would put the
// archive over its own entry and the delete option would then destroy both.
// Packing chosen files into one of them is refused alike.
TEST_F(Packaging, AnArchiveOverOneOfItsEntriesIsRefused) {
    const std::string doc = put("x.zip", random_bytes(5000));
    const std::string sig = put("x.zip.sig", "signature");
    const std::string other = put("x.zip.zip", "old archive");
    const Strings all{"x.zip", "x.zip.sig", "x.zip.zip"};
    prompter.Answer({ANSWER_NO});
    ui.archiveNames = {doc};
    EXPECT_EQ(packager.PackSignedFile(doc, sig, DELETE_BOTH, {}), PACK_FAILED);
    EXPECT_EQ(ui.archiveInitials.back(), "x.zip");
    EXPECT_EQ(ui.archiveFolders.back(), dir.path());
    ASSERT_EQ(prompter.Shown().size(), 2u);  // replace x.zip.zip?, then the refusal
    EXPECT_NE(prompter.Shown()[1].text.find(doc), std::string::npos);
    EXPECT_TRUE(pages.log.empty());

    prompter.Clear();
    ui.files = {sig, other};
    ui.archiveNames = {other};
    EXPECT_EQ(packager.PackFiles(), PACK_FAILED);
    ASSERT_EQ(prompter.Shown().size(), 1u);
    EXPECT_NE(prompter.Shown()[0].text.find(other), std::string::npos);

    EXPECT_EQ(read_file(doc), random_bytes(5000));
    EXPECT_EQ(read_file(sig), "signature");
    EXPECT_EQ(read_file(other), "old archive");
    EXPECT_EQ(files_in(dir.path()), all);
}

// The archive's own name reaching the source or the signature (the
// signature written under it, a symbolic or hard link to the source):
// replacing is refused whatever the delete option, and nothing goes.
TEST_F(Packaging, AnArchiveNameThatIsTheSourceOrSignatureIsRefused) {
    enum class Kind { SignatureNamed, SymbolicLink, HardLink };
    for (Kind kind : {Kind::SignatureNamed, Kind::SymbolicLink, Kind::HardLink}) {
        for (int option : {DELETE_SIGNATURE, DELETE_BOTH, DELETE_SOURCE}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(kind) << " option " << option);
            TempDir folder;
            const std::string doc = folder.file("doc.txt");
            write_file(doc, "precious document");
            std::string sig = doc + ".sig";
            if (kind == Kind::SignatureNamed) sig = doc + ".zip";
            write_file(sig, "signature");
            if (kind == Kind::SymbolicLink) {
                ASSERT_EQ(symlink("doc.txt", (doc + ".zip").c_str()), 0);
            }
            if (kind == Kind::HardLink) {
                ASSERT_EQ(link(doc.c_str(), (doc + ".zip").c_str()), 0);
            }
            const Strings before = files_in(folder.path());
            prompter.Clear();
            prompter.Answer({ANSWER_YES});  // replace doc.txt.zip?
            EXPECT_EQ(packager.PackSignedFile(doc, sig, option, {}), PACK_FAILED);
            EXPECT_EQ(prompter.Shown().size(), 2u);
            EXPECT_EQ(read_file(doc), "precious document");
            EXPECT_EQ(read_file(sig), "signature");
            EXPECT_EQ(files_in(folder.path()), before);
        }
    }
}

// Files that cannot be read, or that went while the archive dialog was
// open, are left out; the rest is packed.
TEST_F(Packaging, UnreadableAndVanishedFilesAreLeftOut) {
    put("u/ok.txt", "ok");
    put("u/secret.txt", "no");
    ASSERT_EQ(chmod(dir.file("u/secret.txt").c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.file("u").c_str(), 0777), 0);
    // Root reads anything: the packing runs as nobody in a child.
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(99);
        ui.folder = dir.file("u");
        ui.archiveNames = {dir.file("u/u.zip")};
        _exit(packager.PackFolder());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), PACK_DONE);
    EXPECT_EQ(names_in(dir.file("u/u.zip")), (Strings{"ok.txt"}));

    class VanishingUi : public testsupport::ScriptedPackagingUi {
    public:
        std::optional<std::string> AskArchiveName(const std::string& initial, const std::string& folder) override {
            unlink(gone.c_str());
            return ScriptedPackagingUi::AskArchiveName(initial, folder);
        }
        std::string gone;
    } vanishing;
    CPackager packing(vanishing, prompter, pages, PackOptions{});
    put("v/a.txt", "a");
    vanishing.gone = put("v/tmp.swp", "t");
    vanishing.folder = dir.file("v");
    vanishing.archiveNames = {dir.file("v.zip")};
    EXPECT_EQ(packing.PackFolder(), PACK_DONE);
    EXPECT_EQ(names_in(dir.file("v.zip")), (Strings{"a.txt"}));
    vanishing.gone = put("w.txt", "w");
    vanishing.files = {vanishing.gone, dir.file("v/a.txt")};
    vanishing.archiveNames = {dir.file("w.zip")};
    EXPECT_EQ(packing.PackFiles(), PACK_DONE);
    EXPECT_EQ(names_in(dir.file("w.zip")), (Strings{"a.txt"}));
    EXPECT_TRUE(prompter.Shown().empty());
}

// The GUI thread packs into doc.txt.zip while a signing's packing wants the
// same name: the signing waits for the packaging lock before it asks, so it
// asks about the archive just made instead of replacing it unseen.
TEST_F(Packaging, ASigningsPackingAsksAboutAnArchiveMadeMeanwhile) {
    const std::string doc = put("doc.txt", "signed document"), sig = put("doc.txt.sig", "sig");
    put("photos.bin", random_bytes(4u << 20));
    std::thread worker;
    pack_result signed_result = PACK_DONE;
    CPackager* self = nullptr;
    CPackager gui(ui, prompter, pages, PackOptions{}, [&] {
        if (worker.joinable()) return;
        worker = std::thread([&] { signed_result = self->PackSignedFile(doc, sig, DELETE_BOTH, {}); });
        // Room for a worker that would not wait to ask now.
        usleep(200000);
    });
    self = &gui;
    ui.files = {dir.file("photos.bin")};
    ui.archiveNames = {doc + ".zip"};
    EXPECT_EQ(gui.PackFiles(), PACK_DONE);
    worker.join();
    // Asked, answered No, no other name: the GUI's archive stays.
    EXPECT_EQ(signed_result, PACK_NOTHING);
    ASSERT_EQ(prompter.Shown().size(), 1u);
    EXPECT_NE(prompter.Shown()[0].text.find(doc + ".zip"), std::string::npos);
    EXPECT_EQ(names_in(doc + ".zip"), (Strings{"photos.bin"}));
    EXPECT_EQ(read_file(doc), "signed document");
}

// A stop while a big entry is written, or while it is read back, ends the
// packing: nothing is deleted, the old archive stays, no temporary is left
// and no message is shown.
TEST_F(Packaging, AStopEndsThePackingAndKeepsEverything) {
    const std::string doc = put("big.bin", random_bytes(8u << 20));
    const std::string sig = put("big.bin.sig", "signature");
    const std::string archive = put("big.bin.zip", "old archive");
    for (const bool in_read_back : {false, true}) {
        SCOPED_TRACE(in_read_back ? "read back" : "write");
        prompter.Clear();
        prompter.Answer({ANSWER_YES});
        pages.progress.clear();
        // The write's progress reaches 100 before the read-back starts.
        int asked = 0;
        const auto stopped = [&] {
            ++asked;
            const bool reached = std::find_if(pages.progress.begin(), pages.progress.end(), [&](int p) {
                                     return in_read_back ? p == 100 : p >= 10;
                                 }) != pages.progress.end();
            return reached;
        };
        EXPECT_EQ(packager.PackSignedFile(doc, sig, DELETE_BOTH, stopped), PACK_FAILED);
        EXPECT_GT(asked, 0);
        if (!in_read_back) {
            EXPECT_EQ(std::count(pages.progress.begin(), pages.progress.end(), 100), 0);
        }
        EXPECT_EQ(prompter.Shown().size(), 1u);  // replace?, no failure box
        EXPECT_EQ(read_file(archive), "old archive");
        EXPECT_EQ(read_file(doc), random_bytes(8u << 20));
        EXPECT_EQ(read_file(sig), "signature");
        EXPECT_EQ(files_in(dir.path()), (Strings{"big.bin", "big.bin.sig", "big.bin.zip"}));
        EXPECT_TRUE(pages.log.empty());
    }
}

// The delete options against a clean packing, a failed one and the two
// ways of cancelling: only files in an archive read back whole ever go.
TEST_F(Packaging, DeleteOptionsOnlyAfterACleanArchive) {
    enum class Outcome { Done, Failed, NameCancelled, ReplaceDeclinedThenCancelled };
    for (Outcome outcome : {Outcome::Done, Outcome::Failed, Outcome::NameCancelled,
                            Outcome::ReplaceDeclinedThenCancelled}) {
        for (int option = DELETE_NONE; option <= DELETE_SOURCE; ++option) {
            SCOPED_TRACE(testing::Message() << "outcome " << static_cast<int>(outcome) << " option " << option);
            TempDir folder;
            const std::string doc = folder.file("report.doc");
            const std::string sig = doc + ".sig";
            write_file(doc, "document");
            write_file(sig, "signature");
            const std::string archive = doc + ".zip";
            if (outcome != Outcome::Done && outcome != Outcome::Failed) write_file(archive, "old");
            if (outcome == Outcome::ReplaceDeclinedThenCancelled) ui.archiveNames = {std::nullopt};
            // The archive's name leads into a folder that is not there (no
            // folder is closed to root).
            const std::string nowhere = folder.file("missing/report.doc.zip");
            if (outcome == Outcome::Failed) {
                symlink(nowhere.c_str(), archive.c_str());
                prompter.Answer({ANSWER_YES});
            }
            pages.log.clear();
            prompter.Clear();

            const pack_result result = packager.PackSignedFile(doc, sig, option, {});

            const bool done = outcome == Outcome::Done;
            EXPECT_EQ(result, done ? PACK_DONE : outcome == Outcome::Failed ? PACK_FAILED : PACK_NOTHING);
            const bool sig_goes = done && (option == DELETE_SIGNATURE || option == DELETE_BOTH);
            const bool doc_goes = done && (option == DELETE_BOTH || option == DELETE_SOURCE);
            EXPECT_EQ(file_exists(sig), !sig_goes);
            EXPECT_EQ(file_exists(doc), !doc_goes);
            if (!doc_goes) EXPECT_EQ(read_file(doc), "document");
            if (!sig_goes) EXPECT_EQ(read_file(sig), "signature");
            const bool logged = done && option != DELETE_NONE;
            EXPECT_EQ(pages.log.size(), logged ? 1u : 0u);
            if (logged) EXPECT_EQ(pages.log[0], (std::pair<int, std::string>{BATCH_SIGN_PAGE, "删除签名文件\r\n"}));
            if (done) EXPECT_EQ(unzip({"-t", archive}), 0);
            if (outcome == Outcome::Failed) {
                EXPECT_EQ(prompter.Shown().size(), 2u);  // replace?, then the writer's own text
                EXPECT_EQ(std::filesystem::read_symlink(archive), nowhere);
                EXPECT_FALSE(file_exists(nowhere));
            }
            if (outcome == Outcome::NameCancelled || outcome == Outcome::ReplaceDeclinedThenCancelled)
                EXPECT_EQ(read_file(archive), "old");
            if (outcome == Outcome::ReplaceDeclinedThenCancelled)
                EXPECT_EQ(ui.archiveInitials.back(), "report.doc");
            for (const std::string& f : files_in(folder.path()))
                EXPECT_EQ(f.find("pellucor"), std::string::npos) << f;
        }
    }
}

TEST_F(Packaging, AMissingFileSkipsTheSignaturesArchive) {
    const std::string doc = put("a.txt", "a");
    EXPECT_EQ(packager.PackSignedFile(doc, doc + ".sig", DELETE_BOTH, {}), PACK_NOTHING);
    EXPECT_EQ(files_in(dir.path()), (Strings{"a.txt"}));
    EXPECT_TRUE(pages.log.empty());
}

// The disk fills while the archive is written (a file size limit in a
// child): the files stay, the archive there stays as it was, and nothing of
// the attempt is left.
TEST_F(Packaging, AFullDiskLeavesEverythingAsItWas) {
    const std::string doc = put("big.bin", random_bytes(400000));
    const std::string sig = put("big.bin.sig", "signature");
    const std::string archive = put("big.bin.zip", "old archive");
    prompter.Answer({ANSWER_YES});  // replace the old archive
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(packager.PackSignedFile(doc, sig, DELETE_BOTH, {}));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), PACK_FAILED);
    EXPECT_EQ(read_file(archive), "old archive");
    EXPECT_EQ(read_file(doc), random_bytes(400000));
    EXPECT_EQ(read_file(sig), "signature");
    EXPECT_EQ(files_in(dir.path()), (Strings{"big.bin", "big.bin.sig", "big.bin.zip"}));
}

// A file that changes between being added and being written does not pass
// the read-back: the archive is not put in place.
TEST_F(Packaging, AnEntryThatDoesNotReadBackKeepsTheOldArchive) {
    const std::string a = put("a.bin", random_bytes(100000));
    const std::string archive = put("a.zip", "old archive");
    CZipWriter writer;
    ASSERT_TRUE(writer.Create(archive));
    ASSERT_TRUE(writer.AddFile(a, "a.bin", -1));
    std::filesystem::resize_file(a, 50000);
    EXPECT_FALSE(writer.Close());
    EXPECT_FALSE(writer.Error().empty());
    EXPECT_EQ(read_file(archive), "old archive");
    EXPECT_EQ(files_in(dir.path()), (Strings{"a.bin", "a.zip"}));
}

// The password covers the entries added after it only.
TEST_F(Packaging, ThePasswordCoversLaterEntries) {
    const std::string a = put("a.txt", "open"), b = put("b.txt", "secret");
    const std::string archive = dir.file("mixed.zip");
    CZipWriter writer;
    ASSERT_TRUE(writer.Create(archive));
    ASSERT_TRUE(writer.AddFile(a, "a.txt", 0));
    writer.SetPassword("pw");
    ASSERT_TRUE(writer.AddFile(b, "b.txt", 9));
    ASSERT_TRUE(writer.Close());
    EXPECT_EQ(entry_of(archive, "a.txt"), "open");
    EXPECT_EQ(entry_of(archive, "b.txt", "pw"), "secret");
    EXPECT_EQ(unzip({"-t", "-P", "pw", archive}), 0);
    std::string listing;
    unzip({"-Zv", archive}, &listing);
    EXPECT_NE(listing.find("file security status:                           not encrypted"), std::string::npos);
    EXPECT_NE(listing.find("file security status:                           encrypted"), std::string::npos);
}

TEST_F(Packaging, OptionsReadFromTheConfigurationWhenPresent) {
    const PackOptions none = LoadPackOptions();
    EXPECT_EQ(none.level, -1);
    EXPECT_TRUE(none.recurse);
    EXPECT_FALSE(ini::ReadValue(ConfigFilePath(), "Settings", "Options"));
    ASSERT_TRUE(IniWrite("Settings", "Options", "3,0,1,0"));
    const PackOptions set = LoadPackOptions();
    EXPECT_EQ(set.level, 3);
    EXPECT_FALSE(set.recurse);
    EXPECT_EQ(set.spanMode, 1);
    EXPECT_EQ(set.volumeSize, 0);
    ASSERT_TRUE(IniWrite("Settings", "Options", "99,x"));
    EXPECT_EQ(LoadPackOptions().level, -1);

    put("t/a.txt", "a");
    put("t/sub/b.txt", "b");
    ASSERT_TRUE(IniWrite("Settings", "Options", "0,0,0,0"));
    CPackager flat(ui, prompter, pages, LoadPackOptions());
    ui.folder = dir.file("t");
    ui.archiveNames = {dir.file("t.zip")};
    ASSERT_EQ(flat.PackFolder(), PACK_DONE);
    EXPECT_EQ(names_in(dir.file("t.zip")), (Strings{"a.txt"}));
}
