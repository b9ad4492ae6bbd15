// What kind of OpenPGP content a file holds, and its display text.
#pragma once

#include <string>
#include <sys/types.h>

inline constexpr const char* kFileUnknown = "UNKNOWN";
inline constexpr const char* kFileEncrypted = "ENCRYPTED";
inline constexpr const char* kFileSymmetric = "SYMKEYENC";
inline constexpr const char* kFileSigned = "SIGNED";
inline constexpr const char* kFileSignedClear = "SIGNED-CLEAR";
inline constexpr const char* kFileSignedDetach = "SIGNED-DETACH";
inline constexpr const char* kFilePublicKey = "PUBKEY";
inline constexpr const char* kFileSecretKey = "SECKEY";

// Files this large are not parsed unless their name looks like OpenPGP.
inline constexpr unsigned long long kLargeFileSize = 32000001;

inline constexpr const char* kSysfsRoot = "/sys";

// The class by the armor header on the file's first line (at most 767
// bytes); "UNKNOWN" when there is none or the file cannot be read.
std::string ClassifyFirstLine(const std::string& path);

// The class by the file's packets, falling back to its first line. The empty
// string for an empty path or a file that cannot be opened (a directory
// too). Files on a removable drive are judged by their first line only.
std::string ClassifyFile(const std::string& path, const std::string& sysfs_root = kSysfsRoot);

// The class's display text ("未知" for any class without its own).
std::string FileClassText(const std::string& file_class);

// Whether the block device dev (a partition or a whole disk) belongs to a
// disk that the kernel marks removable under sysfs_root. False whenever
// that cannot be told (no block device, no such entry).
bool IsRemovableDevice(dev_t dev, const std::string& sysfs_root = kSysfsRoot);
