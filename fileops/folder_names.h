// The entries of one folder, as the packaging and the file lists walk them.
#pragma once

#include <string>
#include <vector>

// The names in folder sorted by their bytes, without "." and ".."; none
// when it cannot be read.
std::vector<std::string> SortedFolderNames(const std::string& folder);
