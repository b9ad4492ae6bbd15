/*
 * Lists a folder's entry names without "." and "..", sorted bytewise; a folder that cannot be
 * opened yields an empty list.
 */
#include "folder_names.h"

#include <dirent.h>

#include <algorithm>

std::vector<std::string> SortedFolderNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}
