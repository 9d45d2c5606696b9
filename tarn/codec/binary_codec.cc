#include "tarn/codec/binary_codec.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "tarn/base/assertions.h"
#include "tarn/base/format.h"

namespace tarn {

binaryTarnWriter::binaryTarnWriter(uint32_t capacity) {
  if (capacity > kMaxEncodingSize) {
    Chk.Fail(Sprintf("binary writer: initial capacity of %u bytes exceeds the %llu-byte limit",
                           capacity, static_cast<unsigned long long>(kMaxEncodingSize)));
  }
  buff.resize(capacity);
}

void binaryTarnWriter::grow(size_t n) {
  // n is tested alone first so offset + n cannot wrap.
  if (n > kMaxEncodingSize || offset + n > kMaxEncodingSize) {
    Chk.Fail(Sprintf(
        "binary writer: writing %zu bytes at offset %u would exceed the %llu-byte encoding limit",
        n, offset, static_cast<unsigned long long>(kMaxEncodingSize)));
    std::abort();  // Chk raises; not reached.
  }
  const size_t needed = offset + n;
  // A writer made with no room starts doubling from one byte.
  size_t len = std::max<size_t>(buff.size(), 1);
  while (len < needed) len *= 2;
  // Only a capacity that is not a power of two can double past the limit.
  len = std::min<size_t>(len, kMaxEncodingSize);
  buff.resize(len);
}

std::string binaryTarnWriter::release() {
  std::string out;
  if (size_t(offset) * 2 >= buff.size()) {
    buff.resize(offset);
    out = std::move(buff);
    buff.clear();
  } else {
    out.assign(buff.data(), offset);
  }
  offset = 0;
  return out;
}

binaryTarnReader::binaryTarnReader(std::string_view buff) : buff(buff) {
  if (buff.size() > std::numeric_limits<uint32_t>::max()) {
    Chk.Fail(Sprintf("binary reader: input of %zu bytes exceeds the 4294967295-byte limit",
                           buff.size()));
  }
}

void binaryTarnReader::seek(uint32_t p) {
  if (p > buff.size()) {
    Chk.Fail(Sprintf("binary reader: seek to offset %u past the end at %zu", p, buff.size()));
  }
  offset = p;
}

void binaryTarnReader::failShortRead(size_t n) const {
  Chk.Fail(Sprintf("binary reader: need %zu bytes at offset %u, have %zu", n, offset,
                         remaining()));
  std::abort();  // Chk raises; not reached.
}

}  // namespace tarn
