// BinaryTarnWriter: writes the byte forms of binary_codec.h into a growing
// buffer. A write that would take the writer to kMaxEncodingSize bytes or
// more raises an InvalidArgumentError before anything is stored, and the
// writer is unchanged.
// A writer belongs to one thread and takes no lock; every write is inline.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tarn/base/coding.h"
#include "tarn/hash/hash.h"
#include "tarn/value/limits.h"

namespace tarn {

class BinaryTarnWriter {
 public:
  // A writer with room for capacity bytes (2048 for a value, 128 for a type
  // serialization). REQUIRES: capacity <= 2^31.
  explicit BinaryTarnWriter(uint32_t capacity);
  BinaryTarnWriter(const BinaryTarnWriter&) = delete;
  BinaryTarnWriter& operator=(const BinaryTarnWriter&) = delete;
  BinaryTarnWriter(BinaryTarnWriter&&) = default;
  BinaryTarnWriter& operator=(BinaryTarnWriter&&) = default;

  void WriteUint8(uint8_t v) { *Reserve(1) = static_cast<char>(v); }
  void WriteUint32(uint32_t v) { EncodeFixed32(Reserve(4), v); }
  void WriteUint64(uint64_t v) { EncodeFixed64(Reserve(8), v); }
  void WriteFloat64(double v) { WriteUint64(std::bit_cast<uint64_t>(v)); }
  void WriteBool(bool b) { WriteUint8(b ? 1 : 0); }
  void WriteString(std::string_view s) {
    // reserve enforces the size limit, so the length fits its 32 bits.
    char* p = Reserve(4 + s.size());
    EncodeFixed32(p, static_cast<uint32_t>(s.size()));
    if (!s.empty()) std::memcpy(p + 4, s.data(), s.size());
  }
  void WriteBytes(std::string_view b) { WriteString(b); }
  void WriteHash(const Hash& h) { std::memcpy(Reserve(kDigestSize), h.data(), kDigestSize); }
  // Copies raw unchanged, with no length (a type's cached serialization).
  void AppendBytes(std::string_view raw) {
    if (!raw.empty()) std::memcpy(Reserve(raw.size()), raw.data(), raw.size());
  }

  // The bytes written so far; valid until the next write or release.
  std::string_view data() const { return std::string_view(buff_.data(), offset_); }
  uint32_t size() const { return offset_; }
  // The room currently available, written or not.
  size_t Capacity() const { return buff_.size(); }

  // Hands over the written bytes and empties the writer (it may be written
  // again). A buffer at least half full is handed over without copying; a
  // sparser one is copied, so a short encoding does not pin a mostly empty
  // allocation for the life of its chunk.
  std::string Release();

 private:
  // Room for n more bytes at offset; returns where they go and counts them
  // as written.
  char* Reserve(size_t n) {
    if (n > buff_.size() - offset_) [[unlikely]]
      Grow(n);
    char* p = buff_.data() + offset_;
    offset_ += static_cast<uint32_t>(n);
    return p;
  }
  // Doubles the buffer until n more bytes fit; raises past kMaxEncodingSize.
  void Grow(size_t n);

  // Its size is the room available; bytes past offset are not yet written.
  std::string buff_;
  uint32_t offset_ = 0;
};

}  // namespace tarn
