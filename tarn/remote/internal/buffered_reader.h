// BufferedReader: reads the reader beneath in large pieces and hands them
// out in the small reads a parser makes (a chunk stream reads 20 bytes, then
// 4, then the data), so each small read costs a copy rather than a trip
// through the transport. Belongs to one thread.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>

#include "tarn/chunks/byte_stream.h"

namespace tarn::internal {

class BufferedReader final : public ByteReader {
 public:
  explicit BufferedReader(ByteReader& in, size_t capacity = 256 << 10)
      : in_(in), buf_(new char[capacity]), capacity_(capacity) {}

  size_t Read(char* out, size_t n) override {
    if (n == 0) return 0;
    if (pos_ == len_) {
      // A read as large as the buffer goes straight through.
      if (n >= capacity_) return in_.Read(out, n);
      len_ = in_.Read(buf_.get(), capacity_);
      pos_ = 0;
      if (len_ == 0) return 0;
    }
    const size_t k = std::min(n, len_ - pos_);
    std::memcpy(out, buf_.get() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  ByteReader& in_;
  std::unique_ptr<char[]> buf_;
  size_t capacity_;
  size_t pos_ = 0;
  size_t len_ = 0;
};

}  // namespace tarn::internal
