// A file whose bytes are written band by band, at their offsets, by the workers that made them:
// bands may come in any order and several at once. Whether every byte arrived is known at the
// end, so a file with a band missing or failed is never taken for whole.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pxe {

class BandFile {
public:
    // Writes go to fd (open for writing, or -1: every write fails) from bytes[0, size).
    BandFile(int fd, const uint8_t* bytes, size_t size) : fd_(fd), bytes_(bytes), size_(size), failed_(fd < 0) {}
    BandFile(const BandFile&) = delete;
    BandFile& operator=(const BandFile&) = delete;
    // Writes bytes [from, to) of the memory at the same offsets of the file; each byte once.
    void write(size_t from, size_t to);
    // Writes n bytes from src at offset at of the file (a band made elsewhere than in bytes);
    // each byte once, within the size.
    void writeAt(const uint8_t* src, size_t at, size_t n);
    void fail() { failed_ = true; }
    // No write failed and every byte was written.
    bool whole() const { return !failed_ && written_ == size_; }
    // Why the first failed write failed (an errno); 0 when none told.
    int error() const { return error_; }

private:
    int fd_;
    const uint8_t* bytes_;
    size_t size_;
    std::atomic<bool> failed_;
    std::atomic<size_t> written_{0};
    std::atomic<int> error_{0};
};

}  // namespace pxe
