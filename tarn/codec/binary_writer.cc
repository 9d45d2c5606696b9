#include "tarn/codec/binary_writer.h"

#include <algorithm>
#include <cstdlib>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"

namespace tarn {

BinaryTarnWriter::BinaryTarnWriter(uint32_t capacity) {
  if (capacity > kMaxEncodingSize) {
    Chk.Fail(
        absl::StrFormat("binary writer: initial capacity of %u bytes exceeds the %llu-byte limit",
                        capacity, static_cast<unsigned long long>(kMaxEncodingSize)));
  }
  buff_.resize(capacity);
}

void BinaryTarnWriter::Grow(size_t n) {
  // n is tested alone first so offset + n cannot wrap. An encoding is
  // smaller than kMaxEncodingSize, as the decoder requires.
  if (n >= kMaxEncodingSize || offset_ + n >= kMaxEncodingSize) {
    throw InvalidArgumentError(absl::StrFormat(
        "binary writer: writing %zu bytes at offset %u would reach the %llu-byte encoding limit",
        n, offset_, static_cast<unsigned long long>(kMaxEncodingSize)));
  }
  const size_t needed = offset_ + n;
  // A writer made with no room starts doubling from one byte.
  size_t len = std::max<size_t>(buff_.size(), 1);
  while (len < needed) len *= 2;
  // Only a capacity that is not a power of two can double past the limit.
  len = std::min<size_t>(len, kMaxEncodingSize);
  buff_.resize(len);
}

std::string BinaryTarnWriter::Release() {
  std::string out;
  if (size_t(offset_) * 2 >= buff_.size()) {
    buff_.resize(offset_);
    out = std::move(buff_);
    buff_.clear();
  } else {
    out.assign(buff_.data(), offset_);
  }
  offset_ = 0;
  return out;
}

}  // namespace tarn
