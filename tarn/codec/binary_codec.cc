#include "absl/strings/str_format.h"
#include "tarn/codec/binary_codec.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "tarn/base/assertions.h"
#include "tarn/base/format.h"

namespace tarn {

BinaryTarnWriter::BinaryTarnWriter(uint32_t capacity) {
  if (capacity > kMaxEncodingSize) {
    Chk.Fail(absl::StrFormat("binary writer: initial capacity of %u bytes exceeds the %llu-byte limit",
                           capacity, static_cast<unsigned long long>(kMaxEncodingSize)));
  }
  buff_.resize(capacity);
}

void BinaryTarnWriter::Grow(size_t n) {
  // n is tested alone first so offset + n cannot wrap.
  if (n > kMaxEncodingSize || offset_ + n > kMaxEncodingSize) {
    Chk.Fail(absl::StrFormat(
        "binary writer: writing %zu bytes at offset %u would exceed the %llu-byte encoding limit",
        n, offset_, static_cast<unsigned long long>(kMaxEncodingSize)));
    std::abort();  // Chk raises; not reached.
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

BinaryTarnReader::BinaryTarnReader(std::string_view buff) : buff_(buff) {
  if (buff.size() > std::numeric_limits<uint32_t>::max()) {
    Chk.Fail(absl::StrFormat("binary reader: input of %zu bytes exceeds the 4294967295-byte limit",
                           buff.size()));
  }
}

void BinaryTarnReader::Seek(uint32_t p) {
  if (p > buff_.size()) {
    Chk.Fail(absl::StrFormat("binary reader: seek to offset %u past the end at %zu", p, buff_.size()));
  }
  offset_ = p;
}

void BinaryTarnReader::FailShortRead(size_t n) const {
  Chk.Fail(absl::StrFormat("binary reader: need %zu bytes at offset %u, have %zu", n, offset_,
                         Remaining()));
  std::abort();  // Chk raises; not reached.
}

}  // namespace tarn
