// The byte-level writer and reader under the value and type encodings.
//
// Byte forms (little-endian, no alignment, padding, separators or markers):
//
//   uint8    1 byte
//   uint32   4 bytes, least significant first
//   uint64   8 bytes, least significant first
//   float64  the 64 IEEE-754 bits of the double, as a uint64
//   bool     1 byte: 01 true, 00 false (on reading only 01 is true)
//   string   uint32 byte length, then the bytes unchanged
//   bytes    the same form as string
//   hash     the 20 digest bytes, no length
//   raw      bytes copied unchanged, no length (a type's cached encoding)
//
//   "abc" -> 03 00 00 00 61 62 63      1.0 -> 00 00 00 00 00 00 F0 3F
//
// Offsets and lengths are unsigned 32-bit. An encoding is limited to 2^31
// bytes (2 GiB): a write that would take the writer past that raises a
// InvariantError before anything is stored, and the writer is unchanged.
// A read that would go past the end of the reader's bytes raises a
// InvariantError naming what was needed and what was left; nothing beyond
// the end is read, and a length field is checked against the bytes that
// remain before anything is allocated for it.
//
// A writer or reader belongs to one thread and takes no lock. Every read and
// write is inline: they run once per element when values are encoded and
// decoded.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tarn/hash/hash.h"

namespace tarn {

// The largest encoding a writer can hold: doubling from a power of two ends
// at 2^31 with 32-bit offsets.
inline constexpr uint64_t kMaxEncodingSize = uint64_t(1) << 31;

namespace codec {

inline void Store32(char* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
inline void Store64(char* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}
inline uint32_t Load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}
inline uint64_t Load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

}  // namespace codec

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
  void WriteUint32(uint32_t v) { codec::Store32(Reserve(4), v); }
  void WriteUint64(uint64_t v) { codec::Store64(Reserve(8), v); }
  void WriteFloat64(double v) { WriteUint64(std::bit_cast<uint64_t>(v)); }
  void WriteBool(bool b) { WriteUint8(b ? 1 : 0); }
  void WriteString(std::string_view s) {
    // reserve enforces the size limit, so the length fits its 32 bits.
    char* p = Reserve(4 + s.size());
    codec::Store32(p, static_cast<uint32_t>(s.size()));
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
  uint32_t ReadUint32() { return codec::Load32(Take(4)); }
  uint64_t ReadUint64() { return codec::Load64(Take(8)); }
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
  Hash ReadHash() {
    return Hash::FromDigest(reinterpret_cast<const uint8_t*>(Take(kDigestSize)));
  }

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
