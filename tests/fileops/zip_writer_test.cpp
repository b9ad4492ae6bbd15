// The archive writer against its sources changing under it and against
// names an extractor could misread: a changed file never passes as packed,
// a FIFO cannot stall the writer, and every stored name stays inside the
// folder it is extracted into.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <sstream>

#include "child_run.h"
#include "test_support.h"
#include "zip_writer.h"

using testsupport::files_in;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
using Strings = std::vector<std::string>;

namespace {

Strings names_in(const std::string& archive) {
    std::string out;
    EXPECT_EQ(testsupport::spawn_and_wait({"/usr/bin/unzip", "-Z1", archive}, {}, &out).exit_code, 0) << archive;
    Strings names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
}

// The entries' names as stored and their contents, read with libzip.
std::vector<std::pair<std::string, std::string>> entries_of(const std::string& archive) {
    std::vector<std::pair<std::string, std::string>> entries;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, nullptr);
    if (!z) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        std::string bytes;
        if (zip_file_t* f = zip_fopen_index(z, i, 0)) {
            char buffer[4096];
            for (zip_int64_t n; (n = zip_fread(f, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
            zip_fclose(f);
        }
        entries.emplace_back(zip_get_name(z, i, ZIP_FL_ENC_RAW), bytes);
    }
    zip_discard(z);
    return entries;
}

class ZipWriter : public ::testing::Test {
protected:
    TempDir dir;
    std::string put(const std::string& name, const std::string& bytes) {
        write_file(dir.file(name), bytes);
        return dir.file(name);
    }
};

}  // namespace

// A source changed while Close writes it: grown while being read, or
// rewritten at the same size after it was read (before the archive is put in
// place). Close fails, the old archive stays, nothing of the attempt is left.
TEST_F(ZipWriter, ASourceChangedWhilePackedFailsTheArchive) {
    enum class Change { Grown, RewrittenAfterRead };
    for (const Change change : {Change::Grown, Change::RewrittenAfterRead}) {
        SCOPED_TRACE(static_cast<int>(change));
        TempDir folder;
        const std::string first = folder.file("first.bin"), big = folder.file("big.bin");
        const std::string archive = folder.file("out.zip");
        write_file(first, std::string(1000, 'a'));
        write_file(big, std::string(3'000'000, 'b'));
        write_file(archive, "old archive");
        const std::string changed = change == Change::Grown ? big : first;
        CZipWriter writer;
        ASSERT_TRUE(writer.Create(archive));
        // Stored: the first entry is read whole before the first progress past zero.
        ASSERT_TRUE(writer.AddFile(first, "first.bin", 0));
        ASSERT_TRUE(writer.AddFile(big, "big.bin", 0));
        bool done = false;
        const bool closed = writer.Close([&](uint64_t progress) {
            if (done || progress == 0) return;
            done = true;
            if (change == Change::Grown) {
                std::ofstream(changed, std::ios::app) << std::string(1'000'000, 'c');
            } else {
                write_file(changed, std::string(1000, 'z'));
                const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100, 0}};
                utimensat(AT_FDCWD, changed.c_str(), later, 0);
            }
        });
        ASSERT_TRUE(done);
        EXPECT_FALSE(closed);
        EXPECT_FALSE(writer.Error().empty());
        EXPECT_TRUE(read_file(archive) == "old archive") << "the old archive was replaced";
        EXPECT_EQ(files_in(folder.path()), (Strings{"big.bin", "first.bin", "out.zip"}));
    }
}

// A source swapped for a FIFO (no writer ever comes) or a folder after it was
// added: Close fails instead of waiting for good. In a child, so a hang ends
// in the alarm rather than stalling the suite.
TEST_F(ZipWriter, ASourceSwappedForAFifoOrFolderFailsWithoutWaiting) {
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo);
        TempDir folder;
        const std::string a = folder.file("a.txt"), b = folder.file("b.txt"), archive = folder.file("x.zip");
        write_file(a, "aaaa");
        write_file(b, "bbbb");
        write_file(archive, "old archive");
        const pid_t pid = fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            alarm(60);
            CZipWriter writer;
            if (!writer.Create(archive) || !writer.AddFile(a, "a.txt", -1) || !writer.AddFile(b, "b.txt", -1)) _exit(3);
            unlink(b.c_str());
            if (fifo ? mkfifo(b.c_str(), 0600) != 0 : mkdir(b.c_str(), 0700) != 0) _exit(4);
            _exit(writer.Close() ? 0 : writer.Error().empty() ? 2 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "the writer hung";
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(read_file(archive), "old archive");
        EXPECT_EQ(files_in(folder.path()), (Strings{"a.txt", "b.txt", "x.zip"}));
    }
}

// A backslash is a separator to Windows extractors: it is stored as '_' and
// noted, so no stored name has ".." as an element for either separator.
TEST_F(ZipWriter, BackslashesAreStoredAsUnderscores) {
    const std::string evil = put("..\\..\\evil.txt", "evil");
    const std::string archive = dir.file("out.zip");
    CZipWriter writer;
    ASSERT_TRUE(writer.Create(archive));
    ASSERT_TRUE(writer.AddFolder("sub\\..\\..\\up"));
    ASSERT_TRUE(writer.AddFile(evil, "..\\..\\evil.txt", -1));
    ASSERT_TRUE(writer.AddFile(evil, "sub/a\\b.txt", 0));
    EXPECT_EQ(writer.Notes().size(), 3u);
    ASSERT_TRUE(writer.Close()) << writer.Error();
    EXPECT_EQ(names_in(archive), (Strings{"sub_.._.._up/", ".._.._evil.txt", "sub/a_b.txt"}));
    EXPECT_EQ(entries_of(archive)[1].second, "evil");
}

// A name with an empty, "." or ".." element is refused; the archive there
// stays as it was.
TEST_F(ZipWriter, NamesLeavingTheFolderAreRefused) {
    const std::string file = put("a.txt", "a");
    const std::string archive = put("out.zip", "old archive");
    for (const char* name : {"../a.txt", "sub/../../a.txt", "/etc/a.txt", "sub//a.txt", "./a.txt", "sub/..", ""}) {
        SCOPED_TRACE(name);
        CZipWriter writer;
        ASSERT_TRUE(writer.Create(archive));
        EXPECT_FALSE(writer.AddFile(file, name, -1));
        EXPECT_FALSE(writer.Error().empty());
        EXPECT_FALSE(writer.AddFolder(name));
        writer.Discard();
    }
    EXPECT_EQ(read_file(archive), "old archive");
    EXPECT_EQ(files_in(dir.path()), (Strings{"a.txt", "out.zip"}));
}

// A name that is not UTF-8 (GBK from an old disk) is stored as its bytes
// without the UTF-8 mark; the others keep the mark.
TEST_F(ZipWriter, NamesThatAreNotUtf8AreStoredAsTheirBytes) {
    const std::string gbk = "\xb1\xa8\xb8\xe6.txt";  // 报告 in GBK
    const std::string file = put(gbk, "gbk");
    const std::string archive = dir.file("out.zip");
    CZipWriter writer;
    ASSERT_TRUE(writer.Create(archive));
    ASSERT_TRUE(writer.AddFile(file, gbk, -1));
    ASSERT_TRUE(writer.AddFolder("\xff"));
    ASSERT_TRUE(writer.AddFile(file, "报告.txt", -1));
    ASSERT_TRUE(writer.Close()) << writer.Error();
    using Entries = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(entries_of(archive), (Entries{{gbk, "gbk"}, {"\xff/", ""}, {"报告.txt", "gbk"}}));
    EXPECT_EQ(names_in(archive).back(), "报告.txt");
    // The general purpose flags of the first local header: bit 11 is the UTF-8 mark.
    const std::string bytes = read_file(archive);
    ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
    EXPECT_EQ(static_cast<unsigned char>(bytes[7]) & 0x08, 0);
    EXPECT_EQ(bytes.substr(30, gbk.size()), gbk);
    EXPECT_TRUE(writer.Notes().empty());
}
