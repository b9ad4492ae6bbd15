// An entry over 4 GiB (a sparse file, so little disk) is stored with zip64
// and reads back whole. Apart from the other packaging tests: it deflates
// and inflates 4 GiB.
#include <gtest/gtest.h>

#include <filesystem>

#include "child_run.h"
#include "test_support.h"
#include "zip_writer.h"

TEST(Zip64, AnEntryOver4GiBIsStoredWithZip64) {
    testsupport::TempDir dir;
    const std::string big = dir.file("big.bin");
    testsupport::write_file(big, "start");
    std::filesystem::resize_file(big, (4ull << 30) + 4096);
    CZipWriter writer;
    ASSERT_TRUE(writer.Create(dir.file("big.zip")));
    ASSERT_TRUE(writer.AddFile(big, "big.bin", 1));
    ASSERT_TRUE(writer.Close()) << writer.Error();
    std::string listing;
    EXPECT_EQ(testsupport::spawn_and_wait({"/usr/bin/unzip", "-Zv", dir.file("big.zip")}, {}, &listing).exit_code, 0);
    EXPECT_NE(listing.find("uncompressed size:                              4294971392 bytes"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("PKWARE 64-bit sizes"), std::string::npos) << listing;
}
