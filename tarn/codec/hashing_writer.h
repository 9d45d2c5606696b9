// hashingWriter: a tarn writer that digests what it is given instead of
// keeping it. It has the write operations of binaryTarnWriter and produces
// the SHA-1 of exactly the bytes that binaryTarnWriter would hold, through a
// small buffer on the stack, so hashing a value touches no heap memory
// whatever its size. Belongs to one thread; Final once.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "tarn/hash/hash.h"

namespace tarn {

class hashingWriter {
 public:
  hashingWriter() = default;
  hashingWriter(const hashingWriter&) = delete;
  hashingWriter& operator=(const hashingWriter&) = delete;

  void writeUint8(uint8_t v) {
    if (n_ == kBuf) flush();
    buf_[n_++] = v;
  }
  void writeUint32(uint32_t v) {
    uint8_t b[4];
    for (int i = 0; i < 4; i++) b[i] = static_cast<uint8_t>(v >> (8 * i));
    appendRaw(b, 4);
  }
  void writeUint64(uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; i++) b[i] = static_cast<uint8_t>(v >> (8 * i));
    appendRaw(b, 8);
  }
  void writeFloat64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    writeUint64(bits);
  }
  void writeBool(bool b) { writeUint8(b ? 1 : 0); }
  void writeString(std::string_view s) {
    writeUint32(static_cast<uint32_t>(s.size()));
    appendRaw(s.data(), s.size());
  }
  void writeBytes(std::string_view s) { writeString(s); }
  void writeHash(const Hash& h) { appendRaw(h.data(), kDigestSize); }
  void appendBytes(std::string_view s) { appendRaw(s.data(), s.size()); }

  // The digest of everything written.
  Hash Final() {
    flush();
    return h_.Final();
  }

 private:
  static constexpr size_t kBuf = 256;

  void appendRaw(const void* p, size_t n) {
    if (n == 0) return;  // p may be null then
    if (n_ + n <= kBuf) {
      std::memcpy(buf_ + n_, p, n);
      n_ += n;
      return;
    }
    flush();
    if (n >= kBuf) {
      h_.Update(p, n);
      return;
    }
    std::memcpy(buf_, p, n);
    n_ = n;
  }
  void flush() {
    if (n_) h_.Update(buf_, n_);
    n_ = 0;
  }

  Hasher h_;
  size_t n_ = 0;
  uint8_t buf_[kBuf];
};

}  // namespace tarn
