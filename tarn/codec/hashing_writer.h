// HashingWriter: a tarn writer that digests what it is given instead of
// keeping it. It has the write operations of BinaryTarnWriter and produces
// the SHA-1 of exactly the bytes that BinaryTarnWriter would hold, through a
// small buffer on the stack, so hashing a value touches no heap memory
// whatever its size. Belongs to one thread; Final once.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "tarn/hash/hash.h"

namespace tarn {

class HashingWriter {
 public:
  HashingWriter() = default;
  HashingWriter(const HashingWriter&) = delete;
  HashingWriter& operator=(const HashingWriter&) = delete;

  void WriteUint8(uint8_t v) {
    if (n_ == kBuf) Flush();
    buf_[n_++] = v;
  }
  void WriteUint32(uint32_t v) {
    uint8_t b[4];
    for (int i = 0; i < 4; i++) b[i] = static_cast<uint8_t>(v >> (8 * i));
    AppendRaw(b, 4);
  }
  void WriteUint64(uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; i++) b[i] = static_cast<uint8_t>(v >> (8 * i));
    AppendRaw(b, 8);
  }
  void WriteFloat64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    WriteUint64(bits);
  }
  void WriteBool(bool b) { WriteUint8(b ? 1 : 0); }
  void WriteString(std::string_view s) {
    WriteUint32(static_cast<uint32_t>(s.size()));
    AppendRaw(s.data(), s.size());
  }
  void WriteBytes(std::string_view s) { WriteString(s); }
  void WriteHash(const Hash& h) { AppendRaw(h.data(), kDigestSize); }
  void AppendBytes(std::string_view s) { AppendRaw(s.data(), s.size()); }

  // The digest of everything written.
  Hash Final() {
    Flush();
    return h_.Final();
  }

 private:
  static constexpr size_t kBuf = 256;

  void AppendRaw(const void* p, size_t n) {
    if (n == 0) return;  // p may be null then
    if (n_ + n <= kBuf) {
      std::memcpy(buf_ + n_, p, n);
      n_ += n;
      return;
    }
    Flush();
    if (n >= kBuf) {
      h_.Update(p, n);
      return;
    }
    std::memcpy(buf_, p, n);
    n_ = n;
  }
  void Flush() {
    if (n_) h_.Update(buf_, n_);
    n_ = 0;
  }

  Hasher h_;
  size_t n_ = 0;
  uint8_t buf_[kBuf];
};

}  // namespace tarn
