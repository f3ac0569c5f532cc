// A read position over borrowed bytes of a big-endian file format (swatch files, colour
// books). Every read either succeeds whole or fails without moving and without writing its
// output, so a count or length taken from a file can never make a reader run past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace common {

class BigEndianCursor {
 public:
  constexpr BigEndianCursor() = default;
  constexpr BigEndianCursor(const uint8_t* data, size_t size) noexcept
      : data_(data && size ? data : nullptr), size_(data ? size : 0) {}
  constexpr explicit BigEndianCursor(std::span<const uint8_t> bytes) noexcept
      : BigEndianCursor(bytes.data(), bytes.size()) {}

  constexpr size_t size() const noexcept { return size_; }
  constexpr size_t position() const noexcept { return pos_; }
  constexpr size_t remaining() const noexcept { return size_ - pos_; }
  constexpr bool atEnd() const noexcept { return pos_ == size_; }
  constexpr bool has(size_t n) const noexcept { return n <= remaining(); }

  constexpr bool skip(size_t n) noexcept {
    if (!has(n)) return false;
    pos_ += n;
    return true;
  }
  constexpr bool seek(size_t position) noexcept {
    if (position > size_) return false;
    pos_ = position;
    return true;
  }

  constexpr bool readU8(uint8_t& out) noexcept {
    if (!has(1)) return false;
    out = data_[pos_++];
    return true;
  }
  constexpr bool readU16(uint16_t& out) noexcept {
    if (!has(2)) return false;
    out = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  constexpr bool readI16(int16_t& out) noexcept {
    uint16_t u = 0;
    if (!readU16(u)) return false;
    out = static_cast<int16_t>(u);
    return true;
  }
  constexpr bool readU32(uint32_t& out) noexcept {
    if (!has(4)) return false;
    out = (uint32_t{data_[pos_]} << 24) | (uint32_t{data_[pos_ + 1]} << 16) |
          (uint32_t{data_[pos_ + 2]} << 8) | uint32_t{data_[pos_ + 3]};
    pos_ += 4;
    return true;
  }
  // Copies out.size() bytes.
  constexpr bool readBytes(std::span<uint8_t> out) noexcept {
    if (!has(out.size())) return false;
    for (size_t i = 0; i < out.size(); ++i) out[i] = data_[pos_ + i];
    pos_ += out.size();
    return true;
  }
  // Hands out a view of the next n bytes (valid as long as the data is) and steps over them.
  constexpr bool take(size_t n, std::span<const uint8_t>& out) noexcept {
    if (!has(n)) return false;
    out = std::span<const uint8_t>(data_ + pos_, n);
    pos_ += n;
    return true;
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
};

}  // namespace common
