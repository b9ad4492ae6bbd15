/*
 * Tests the error-code lookup and the debug log that GPGME_DEBUG controls. The ErrorText cases
 * check that each known code maps to its symbolic name and message, and that any other code gets a
 * formatted fallback. The DebugLog fixture sets the variable and calls debug_reset so the new
 * value is read. It then captures stderr around a single DEBUG_LOG call. TearDown unsets the
 * variable and resets again, so no destination or level carries into the next test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "debug.h"
#include "error.h"
#include "test_support.h"

using testsupport::TempDir;

// Each row pairs a code with both lookups; the split literal "Ambigious spec" "ification" is
// joined by the compiler into one string before the comparison.
TEST(ErrorText, KnownCodesHaveTheirNamesAndTexts) {
    struct Case {
        int code;
        const char* name;
        const char* text;
    } cases[] = {
        {GPGME_EOF, "GPGME_EOF", "End of file"},
        {GPGME_No_Error, "GPGME_No_Error", "No Error"},
        {GPGME_Busy, "GPGME_Busy", "Busy"},
        {GPGME_No_Seckey, "GPGME_No_Seckey", "No secret key available"},
        {GPGME_Canceled, "GPGME_Canceled", "Cancelled"},
        {GPGME_SC_Failure, "GPGME_SC_Failure", "Smartcard operation failure"},
        {GPGME_No_Integrity, "GPGME_No_Integrity", "Message was not integrity protected"},
        {GPGME_RecpError_Ambigious, "GPGME_RecpError_Ambigious", "Ambigious spec" "ification"},
        {GPGME_RecpError_Untrusted, "GPGME_RecpError_Untrusted", "Key not trusted"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(error_name(c.code), c.name);
        EXPECT_STREQ(error_text(c.code), c.text);
    }
}

// A code with no table entry gets "Unknown error ec=" followed by its decimal value, while
// error_name returns nullptr for it.
TEST(ErrorText, ValuesOutsideTheTableAreFormatted) {
    EXPECT_STREQ(error_text(106), "Unknown error ec=106");
    EXPECT_STREQ(error_text(38), "Unknown error ec=38");
    EXPECT_EQ(error_name(106), nullptr);
}

// Each case sets GPGME_DEBUG, logs one line and reads back where it went.
class DebugLog : public ::testing::Test {
protected:
    void TearDown() override {
        unsetenv("GPGME_DEBUG");
        debug_reset();
    }
    // Returns only what reached stderr; the level argument lets a test log a message above the
    // configured level.
    std::string log_with(const std::string& value, int level = 1) {
        setenv("GPGME_DEBUG", value.c_str(), 1);
        debug_reset();
        testing::internal::CaptureStderr();
        DEBUG_LOG(level, "hello %d", 42);
        std::string err = testing::internal::GetCapturedStderr();
        debug_reset();
        return err;
    }
    TempDir dir;
};

// In the "level:name:" form the output goes to the file, so stderr stays empty. The file starts
// with the "gpgme_debug: level=2" header, and the logged line names the calling source file before
// the message.
TEST_F(DebugLog, LevelColonNameColonWritesToThatFile) {
    const std::string path = dir.file("log");
    EXPECT_EQ(log_with("2:" + path + ":"), "");
    const std::string text = testsupport::read_file(path);
    EXPECT_EQ(text.rfind("gpgme_debug: level=2\n", 0), 0u);
    EXPECT_NE(text.find("error_debug_test.cpp:"), std::string::npos);
    EXPECT_NE(text.find(" hello 42\n"), std::string::npos);
}

// Finds the log's descriptor by scanning the links under /proc/self/fd, up to 1024 of them, for
// the log path. It then expects close-on-exec to be set, so spawned children do not inherit the
// file.
TEST_F(DebugLog, LogFileIsNotInheritedByTheEngine) {
    const std::string path = dir.file("log");
    setenv("GPGME_DEBUG", ("1:" + path).c_str(), 1);
    debug_reset();
    DEBUG_LOG(1, "opened");
    int log_fd = -1;
    for (int fd = 0; fd < 1024 && log_fd == -1; ++fd) {
        char target[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && path == target) log_fd = fd;
    }
    ASSERT_NE(log_fd, -1);
    EXPECT_TRUE(fcntl(log_fd, F_GETFD) & FD_CLOEXEC);
}

// With no closing colon, the rest of the value is the file name with the blanks around it trimmed;
// the blank inside "log two" is kept.
TEST_F(DebugLog, NameWithoutSecondColonTakesTheRestTrimmed) {
    const std::string path = dir.file("log two");
    log_with("1:  " + path + "  ");
    EXPECT_NE(testsupport::read_file(path).find("hello 42"), std::string::npos);
}

// Level 0 turns logging off completely; not even the level header is written.
TEST_F(DebugLog, LevelZeroWritesNothing) {
    EXPECT_EQ(log_with("0"), "");
}

// A level-2 message under level 1 is dropped, yet the header still appears, so the header does not
// depend on any message passing.
TEST_F(DebugLog, MessagesAboveTheLevelAreDropped) {
    EXPECT_EQ(log_with("1", 2), "gpgme_debug: level=1\n");
}

// The file's directory does not exist, so it cannot be opened and the message still goes to
// stderr.
TEST_F(DebugLog, UnopenableFileKeepsStandardError) {
    const std::string err = log_with("1:" + dir.file("missing/dir/log"));
    EXPECT_NE(err.find("hello 42"), std::string::npos);
}

// debug_begin opens a line with its level, source line number and file. Each debug_add appends a
// formatted piece, and debug_end adds the last piece. The test expects all of it to arrive as one
// line ending in a newline.
TEST_F(DebugLog, AssembledLineIsWrittenWhole) {
    setenv("GPGME_DEBUG", "3", 1);
    debug_reset();
    testing::internal::CaptureStderr();
    debug_line line;
    debug_begin(line, 3, 7, "x/io.cpp", "select on [ ");
    debug_add(line, "r%d ", 5);
    debug_add(line, "w%d ", 6);
    debug_end(line, "]");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("io.cpp:7 select on [ r5 w6 ]\n"), std::string::npos);
}
