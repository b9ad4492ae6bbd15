/*
 * Sorts a file into one of the OpenPGP classes of file_class.h and gives each class its display
 * text. ClassifyFile first checks, through stat and the sysfs tree, whether the file sits on a
 * removable disk; if so, only the file's first line is read. Otherwise it opens the file with
 * iobuf, gives up on large files whose name does not look like OpenPGP, and walks the packets
 * until one decides. When no packet decides, the armor header on the first line decides, and that
 * line also tells a clear-signed file from a detached signature.
 */
#include "file_class.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "armor.h"
#include "iobuf.h"
#include "packet.h"
#include "ui_text.h"

namespace fs = std::filesystem;

namespace {

// Size of the single read ClassifyFirstLine makes; a first line longer than this is cut at this
// length.
constexpr size_t kFirstLineMax = 767;

bool OnRemovableDrive(const std::string& path, const std::string& sysfs_root) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && IsRemovableDevice(st.st_dev, sysfs_root);
}

bool HasOpenPgpName(const std::string& path) {
    // The extension may sit anywhere in the name and must match case: "a.gpg.bak" counts, "A.GPG"
    // does not.
    const std::string name = fs::path(path).filename().string();
    for (const char* ext : {".gpg", ".asc", ".sig", ".pgp"})
        if (name.find(ext) != std::string::npos) return true;
    return false;
}

// The class the first deciding packet gives, or "" when none decides. The
// search ends at compressed or encrypted data, which may be gigabytes.
std::string ClassifyPackets(iobuf* reader) {
    if (armor_present(reader)) iobuf_push_filter(reader, armor_filter_new());
    pgp_packet packet;
    std::string found;
    for (;;) {
        const int rc = packet_read_to_data(reader, &packet);
        // A non-OK code that is not a skip, such as the end of input or a read error, ends the
        // search with what was found so far, which may be nothing.
        if (rc == PGP_SKIPPED) continue;
        if (rc != PGP_OK) break;
        switch (packet.tag) {
        case PGP_PUBKEY_ENC: found = kFileEncrypted; break;
        case PGP_SIGNATURE:
        case PGP_ONEPASS_SIG: found = kFileSigned; break;
        case PGP_SYMKEY_ENC:
        case PGP_ENCRYPTED: found = kFileSymmetric; break;
        case PGP_SECRET_KEY: found = kFileSecretKey; break;
        case PGP_PUBLIC_KEY: found = kFilePublicKey; break;
        // Compressed or encrypted data hides what it holds.
        case PGP_COMPRESSED:
        case PGP_ENCRYPTED_MDC: break;
        // Packets that say nothing about the class are passed over; every case above ends the loop
        // at the break below, whether it set a class or not.
        default: continue;
        }
        break;
    }
    packet_release(&packet);
    return found;
}

}  // namespace

bool IsRemovableDevice(dev_t dev, const std::string& sysfs_root) {
    std::error_code ec;
    const fs::path top = fs::canonical(sysfs_root, ec);
    if (ec) return false;
    // For a device with major 8 and minor 1 the entry is "dev/block/8:1"; canonical follows its
    // link into the device tree.
    const std::string entry = "dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    fs::path dir = fs::canonical(top / entry, ec);
    if (ec) return false;
    // A partition has no flag of its own: the disk above it carries it.
    for (; dir != top && dir.has_relative_path(); dir = dir.parent_path()) {
        // The first directory that has a removable file decides, whether it holds 1 or not; the
        // walk stops at sysfs_root, so nothing above it is read.
        std::ifstream flag(dir / "removable");
        if (!flag) continue;
        std::string value;
        flag >> value;
        return value == "1";
    }
    return false;
}

std::string ClassifyFirstLine(const std::string& path) {
    // Not blocking: a FIFO without a writer must not hang the page.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd == -1) return kFileUnknown;
    struct stat st;
    char buffer[kFirstLineMax];
    ssize_t n = -1;
    // Only a regular file is read; for anything else n stays -1 and the result is UNKNOWN. There
    // is only one read call, retried on EINTR alone.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        do n = read(fd, buffer, sizeof buffer);
        while (n == -1 && errno == EINTR);
    }
    close(fd);
    if (n <= 0) return kFileUnknown;
    std::string line(buffer, static_cast<size_t>(n));
    // Without a newline, find returns npos and min keeps the whole buffer.
    line.resize(std::min(line.find('\n'), line.size()));
    // Only a line that starts with five dashes can be an armor header.
    if (line.rfind("-----", 0) != 0) return kFileUnknown;
    const auto has = [&line](const char* s) { return line.find(s) != std::string::npos; };
    if (has("BEGIN PGP PUBLIC KEY")) return kFilePublicKey;
    if (has("BEGIN PGP PRIVATE KEY") || has("BEGIN PGP SECRET KEY")) return kFileSecretKey;
    if (has("BEGIN PGP MESSAGE")) return kFileEncrypted;
    if (has("BEGIN PGP SIGNED MESSAGE")) return kFileSignedClear;
    if (has("BEGIN PGP SIGNATURE")) return kFileSignedDetach;
    return kFileUnknown;
}

std::string ClassifyFile(const std::string& path, const std::string& sysfs_root) {
    // The empty string here differs from UNKNOWN, which means the file was looked at.
    if (path.empty()) return "";
    if (OnRemovableDrive(path, sysfs_root)) return ClassifyFirstLine(path);
    iobuf* reader = iobuf_open_path(path.c_str());
    if (!reader) return "";
    // The size comes from the open file, nothing is read for it.
    if (iobuf_file_length(reader) >= kLargeFileSize && !HasOpenPgpName(path)) {
        iobuf_close(reader);
        return kFileUnknown;
    }
    // The reader is closed before ClassifyFirstLine opens the file again.
    std::string found = ClassifyPackets(reader);
    iobuf_close(reader);
    if (found.empty()) return ClassifyFirstLine(path);
    // A signature found in the packets stays SIGNED only when the first line is a clear-signed
    // header; otherwise it counts as a detached signature.
    if (found == kFileSigned && ClassifyFirstLine(path) != kFileSignedClear) return kFileSignedDetach;
    return found;
}

std::string FileClassText(const std::string& file_class) {
    if (file_class == kFileEncrypted) return GetUiText("FileType", "1", "公钥加密");
    if (file_class == kFileSymmetric) return GetUiText("FileType", "2", "密码加密");
    if (file_class == kFileSigned) return GetUiText("FileType", "3", "已签名");
    if (file_class == kFileSignedDetach) return GetUiText("FileType", "4", "分离签名");
    if (file_class == kFilePublicKey) return GetUiText("FileType", "5", "公钥");
    if (file_class == kFileSecretKey) return GetUiText("FileType", "6", "私钥");
    return GetUiText("FileType", "7", "未知");
}
