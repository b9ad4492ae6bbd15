// The local paths of a dropped "text/uri-list", as bytes: file names on
// Linux need not be valid UTF-8, so nothing here goes through a text type.
#pragma once

#include <string>
#include <vector>

// Each "file:" URL of the list (lines ending in CR LF or LF, "#" lines are
// comments), percent-decoded to the exact bytes of its path. URLs of other
// schemes or of another host are left out.
std::vector<std::string> LocalPathsOfUriList(const std::string& list);
