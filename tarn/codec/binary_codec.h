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
// CheckFailure before anything is stored, and the writer is unchanged.
// A read that would go past the end of the reader's bytes raises a
// CheckFailure naming what was needed and what was left; nothing beyond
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

inline void store32(char* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
inline void store64(char* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}
inline uint32_t load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}
inline uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

}  // namespace codec

class binaryTarnWriter {
 public:
  // A writer with room for capacity bytes (2048 for a value, 128 for a type
  // serialization). REQUIRES: capacity <= 2^31.
  explicit binaryTarnWriter(uint32_t capacity);
  binaryTarnWriter(const binaryTarnWriter&) = delete;
  binaryTarnWriter& operator=(const binaryTarnWriter&) = delete;
  binaryTarnWriter(binaryTarnWriter&&) = default;
  binaryTarnWriter& operator=(binaryTarnWriter&&) = default;

  void writeUint8(uint8_t v) { *reserve(1) = static_cast<char>(v); }
  void writeUint32(uint32_t v) { codec::store32(reserve(4), v); }
  void writeUint64(uint64_t v) { codec::store64(reserve(8), v); }
  void writeFloat64(double v) { writeUint64(std::bit_cast<uint64_t>(v)); }
  void writeBool(bool b) { writeUint8(b ? 1 : 0); }
  void writeString(std::string_view s) {
    // reserve enforces the size limit, so the length fits its 32 bits.
    char* p = reserve(4 + s.size());
    codec::store32(p, static_cast<uint32_t>(s.size()));
    if (!s.empty()) std::memcpy(p + 4, s.data(), s.size());
  }
  void writeBytes(std::string_view b) { writeString(b); }
  void writeHash(const Hash& h) { std::memcpy(reserve(kDigestSize), h.data(), kDigestSize); }
  // Copies raw unchanged, with no length (a type's cached serialization).
  void appendBytes(std::string_view raw) {
    if (!raw.empty()) std::memcpy(reserve(raw.size()), raw.data(), raw.size());
  }

  // The bytes written so far; valid until the next write or release.
  std::string_view data() const { return std::string_view(buff.data(), offset); }
  uint32_t size() const { return offset; }
  // The room currently available, written or not.
  size_t capacity() const { return buff.size(); }

  // Hands over the written bytes and empties the writer (it may be written
  // again). A buffer at least half full is handed over without copying; a
  // sparser one is copied, so a short encoding does not pin a mostly empty
  // allocation for the life of its chunk.
  std::string release();

 private:
  // Room for n more bytes at offset; returns where they go and counts them
  // as written.
  char* reserve(size_t n) {
    if (n > buff.size() - offset) [[unlikely]]
      grow(n);
    char* p = buff.data() + offset;
    offset += static_cast<uint32_t>(n);
    return p;
  }
  // Doubles the buffer until n more bytes fit; raises past kMaxEncodingSize.
  void grow(size_t n);

  // Its size is the room available; bytes past offset are not yet written.
  std::string buff;
  uint32_t offset = 0;
};

class binaryTarnReader {
 public:
  // A reader at offset 0 over buff, which it does not own: the bytes must
  // outlive the reader and every view it returns. REQUIRES: buff.size() fits
  // in 32 bits.
  explicit binaryTarnReader(std::string_view buff);

  uint32_t pos() const { return offset; }
  // Moves to offset p. Raises when p is past the end.
  void seek(uint32_t p);
  size_t remaining() const { return buff.size() - offset; }

  uint8_t readUint8() { return static_cast<uint8_t>(*take(1)); }
  uint32_t readUint32() { return codec::load32(take(4)); }
  uint64_t readUint64() { return codec::load64(take(8)); }
  double readFloat64() { return std::bit_cast<double>(readUint64()); }
  // Exactly the byte 01 is true; every other byte is false.
  bool readBool() { return readUint8() == 1; }
  std::string readString() { return std::string(readStringView()); }
  // The string's bytes as a view into the reader's input, without copying.
  std::string_view readStringView() {
    uint32_t n = readUint32();
    return std::string_view(take(n), n);
  }
  // A fresh copy of a byte string.
  std::string readBytes() { return readString(); }
  Hash readHash() {
    return Hash::FromDigest(reinterpret_cast<const uint8_t*>(take(kDigestSize)));
  }

 private:
  // The next n bytes, which are then counted as read; raises when fewer than
  // n remain.
  const char* take(size_t n) {
    if (n > buff.size() - offset) [[unlikely]]
      failShortRead(n);
    const char* p = buff.data() + offset;
    offset += static_cast<uint32_t>(n);
    return p;
  }
  [[noreturn]] void failShortRead(size_t n) const;

  std::string_view buff;
  uint32_t offset = 0;
};

}  // namespace tarn
