/*
 * Serves a byte array by copy or as one view of the rest; both advance pos_, and a Read that takes
 * the last bytes leaves the end to the next call.
 */
#include "tarn/collections/memory_byte_source.h"

#include <algorithm>
#include <cstring>

namespace tarn {

ReadResult MemoryByteSource::Read(uint8_t* buf, size_t n) {
  if (pos_ >= size_) return {0, true};
  size_t k = std::min(n, size_ - pos_);
  if (k > 0) std::memcpy(buf, data_ + pos_, k);
  pos_ += k;
  return {k, false};
}

std::optional<std::span<const uint8_t>> MemoryByteSource::TakeRemaining() {
  const std::span<const uint8_t> rest(data_ + pos_, size_ - pos_);
  pos_ = size_;
  return rest;
}

}  // namespace tarn
