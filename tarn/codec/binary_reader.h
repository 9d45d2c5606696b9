// BinaryTarnReader: reads the byte forms of binary_codec.h from bytes it does
// not own. A read that would go past the end raises an InvariantError
// naming what was needed and what was left; nothing beyond the end is read,
// and a length field is checked against the bytes that remain before
// anything is allocated for it. A reader belongs to one thread and takes no
// lock; every read is inline.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tarn/base/coding.h"
#include "tarn/hash/hash.h"

namespace tarn {

class BinaryTarnReader {
 public:
  // A reader at offset 0 over buff, which it does not own: the bytes must
  // outlive the reader and every view it returns. REQUIRES: buff.size() fits
  // in 32 bits.
  explicit BinaryTarnReader(std::string_view buff);

  uint32_t Pos() const { return offset_; }
  // Moves to offset p. Raises when p is past the end.
  void Seek(uint32_t p);
  size_t Remaining() const { return buff_.size() - offset_; }

  uint8_t ReadUint8() { return static_cast<uint8_t>(*Take(1)); }
  uint32_t ReadUint32() { return DecodeFixed32(Take(4)); }
  uint64_t ReadUint64() { return DecodeFixed64(Take(8)); }
  double ReadFloat64() { return std::bit_cast<double>(ReadUint64()); }
  // Exactly the byte 01 is true; every other byte is false.
  bool ReadBool() { return ReadUint8() == 1; }
  std::string ReadString() { return std::string(ReadStringView()); }
  // The string's bytes as a view into the reader's input, without copying.
  std::string_view ReadStringView() {
    uint32_t n = ReadUint32();
    return std::string_view(Take(n), n);
  }
  // A fresh copy of a byte string.
  std::string ReadBytes() { return ReadString(); }
  Hash ReadHash() { return Hash::FromDigest(reinterpret_cast<const uint8_t*>(Take(kDigestSize))); }

 private:
  // The next n bytes, which are then counted as read; raises when fewer than
  // n remain.
  const char* Take(size_t n) {
    if (n > buff_.size() - offset_) [[unlikely]]
      FailShortRead(n);
    const char* p = buff_.data() + offset_;
    offset_ += static_cast<uint32_t>(n);
    return p;
  }
  [[noreturn]] void FailShortRead(size_t n) const;

  std::string_view buff_;
  uint32_t offset_ = 0;
};

}  // namespace tarn
