// The paths of a dropped uri list keep the exact bytes of each name.
#include "uri_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Strings = std::vector<std::string>;

TEST(UriList, FileUrlsDecodeToTheBytesOfTheirPaths) {
    const struct {
        const char* list;
        Strings paths;
    } cases[] = {
        {"file:///tmp/a%20b.txt\r\n", {"/tmp/a b.txt"}},
        // Names that are not UTF-8 keep their bytes; UTF-8 ones too.
        {"file:///tmp/%FF%FEx\r\nfile:///tmp/%E6%96%87%E4%BB%B6\r\n", {"/tmp/\xff\xfex", "/tmp/\xe6\x96\x87\xe4\xbb\xb6"}},
        {"file:///tmp/-rf%20%22q%22;%25.txt", {"/tmp/-rf \"q\";%.txt"}},
        {"file://localhost/home/u/x\nfile:/home/u/y\n", {"/home/u/x", "/home/u/y"}},
        {"file://LocalHost/home/u/x\r\n", {"/home/u/x"}},  // host names have no case
        // A literal '?' or '#' in a name comes encoded; unencoded they end the path.
        {"file:///tmp/what%3F%23.txt\r\nfile:///tmp/q.txt?x=1\r\n", {"/tmp/what?#.txt", "/tmp/q.txt"}},
        // Bad escapes stay as they are.
        {"file:///tmp/100%zz%4\r\n", {"/tmp/100%zz%4"}},
        // Comments, other schemes, other hosts, a NUL byte and empty lines give nothing.
        {"# comment\r\nhttp://example.org/a\r\nfile://other/tmp/a\r\nfile:///tmp/%00x\r\n\r\nFILE:///tmp/b\r\n",
         {"/tmp/b"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalPathsOfUriList(c.list), c.paths) << c.list;
}
