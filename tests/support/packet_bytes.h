// Hand-made OpenPGP bytes for the reader's tests, and a reader on them.
#pragma once

#include <cstdint>
#include <string>

#include "iobuf.h"
#include "test_support.h"

namespace testsupport {

// New-format length octets (one, two or five).
std::string new_length(size_t n);
std::string new_packet(int tag, const std::string& body);
// Old format; length_type 0, 1, 2 (1, 2, 4 length bytes) or 3 (to the end).
std::string old_packet(int tag, const std::string& body, int length_type);
// An MPI of a magnitude whose first byte is not zero.
std::string mpi(const std::string& magnitude);
std::string be32(uint32_t v);

// A reader on a file holding bytes, with the armor filter when asked;
// closed with the object.
class ByteReader {
public:
    explicit ByteReader(const std::string& bytes, bool armored = false);
    ~ByteReader();
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;
    iobuf* get() const { return reader_; }
    std::string path() const { return dir_.file("data"); }

private:
    TempDir dir_;
    iobuf* reader_ = nullptr;
};

}  // namespace testsupport
