// The install step's desktop entry: whatever the folder is called, the
// entry starts exactly the installed program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "rich_keys.h"
#include "test_support.h"

namespace {

// A value of the entry as a desktop launcher reads it: string escapes, then
// for Exec the quoting of one argument and the doubled percent sign.
std::string Unescape(const std::string& value) {
    // Turns the \n, \t, \r and \s escapes into their characters; any other escaped character
    // stands for itself.
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        // The index moves past the backslash, so the escaped character is not looked at again.
        const char c = value[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 's' ? ' ' : c;
    }
    return out;
}

// A quoted value loses its quotes and each backslash inside makes the next character literal; an
// unquoted one must hold no character that would need quoting. Then "%%" becomes "%": "\"50%% a\""
// gives "50% a".
std::string ExecArgument(const std::string& value) {
    std::string arg;
    if (!value.empty() && value.front() == '"') {
        EXPECT_EQ(value.back(), '"') << value;
        for (size_t i = 1; i + 1 < value.size(); ++i) {
            if (value[i] == '\\') ++i;
            arg += value[i];
        }
    } else {
        EXPECT_EQ(value.find_first_of(" \t\n\"'\\><~|&;$*?#()`"), std::string::npos) << value;
        arg = value;
    }
    std::string out;
    for (size_t i = 0; i < arg.size(); ++i) {
        if (arg[i] == '%') ++i;  // "%%" is one percent sign
        out += arg[i];
    }
    return out;
}

std::string Value(const std::string& entry, const std::string& key) {
    // Searching for newline, key and '=' matches the key only at the start of a line; the caller
    // puts a newline in front of the entry so its first line matches too.
    const size_t at = entry.find("\n" + key + "=");
    if (at == std::string::npos) return "<missing>";
    // Two more characters skip the newline and the '='.
    const size_t start = at + key.size() + 2;
    // With no newline after the value, find returns npos and substr takes the rest of the entry.
    return entry.substr(start, entry.find('\n', start) - start);
}

TEST(InstallScriptTest, DesktopEntryStartsTheInstalledProgram) {
    // Folder names with a space, a leading dash, quotes, a $ word, a percent sign, a backslash,
    // backticks and non-ASCII text, each of which needs its own escaping in the entry.
    const char* folders[] = {"Pellucor", "my apps/Pellucor", "-dash \"q\" $HOME 50% a\\b `x`", "中文 目录"};
    for (const char* folder : folders) {
        testsupport::TempDir base;
        char previous[4096];
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        // The script runs from inside base, so the relative folder is created there.
        ASSERT_EQ(chdir(base.path().c_str()), 0);
        const int rc = testsupport::run_program("/bin/bash", {"bash", PELLUCOR_SOURCE_DIR "/scripts/install.sh",
                                                              PELLUCOR_BINARY_DIR, folder});
        // The working folder is restored before rc is checked, so a failing script does not leave
        // the process in base.
        ASSERT_EQ(chdir(previous), 0);
        ASSERT_EQ(rc, 0) << folder;

        const std::string dest = base.path() + "/" + folder;
        const std::string entry = "\n" + testsupport::read_file(dest + "/pellucor.desktop");
        // The Exec value is read as a launcher does, escapes first, then the argument's quoting,
        // and must name exactly the installed binary.
        EXPECT_EQ(ExecArgument(Unescape(Value(entry, "Exec"))), dest + "/pellucor") << folder;
        EXPECT_EQ(Unescape(Value(entry, "Icon")), dest + "/pellucor.svg") << folder;
        EXPECT_EQ(Value(entry, "Type"), "Application");
        struct stat st {};
        EXPECT_EQ(stat((dest + "/pellucor").c_str(), &st), 0) << folder;
        EXPECT_TRUE(st.st_mode & S_IXUSR) << folder;
        EXPECT_TRUE(testsupport::file_exists(dest + "/pellucor.svg")) << folder;
    }
}

}  // namespace
