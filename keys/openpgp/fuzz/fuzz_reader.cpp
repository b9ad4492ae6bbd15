// libFuzzer target: any bytes, read as a binary keyring and again through
// the armor filter. The tests run every saved input through it as well.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "armor.h"
#include "iobuf.h"
#include "keyblock.h"

namespace {

void read_all_blocks(const std::string& path, bool armored) {
    iobuf* r = iobuf_open_path(path.c_str());
    if (!r) return;
    if (armored || armor_present(r)) iobuf_push_filter(r, armor_filter_new());
    pgp_packet pending;
    std::vector<pgp_packet> block;
    while (read_block(r, &pending, &block) == 0) {
    }
    iobuf_close(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("pellucor-fuzz", MFD_CLOEXEC);
    if (fd == -1) return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    read_all_blocks(path, false);
    read_all_blocks(path, true);
    close(fd);
    return 0;
}
