/*
 * Holds the size check, the seek and the failure report behind the reader's inline reads.
 */
#include "tarn/codec/binary_reader.h"

#include <cstdlib>
#include <limits>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"

namespace tarn {

BinaryTarnReader::BinaryTarnReader(std::string_view buff) : buff_(buff) {
  // Offsets are kept in 32 bits, so positions in a longer input could not be represented.
  if (buff.size() > std::numeric_limits<uint32_t>::max()) {
    Chk.Fail(absl::StrFormat("binary reader: input of %zu bytes exceeds the 4294967295-byte limit",
                             buff.size()));
  }
}

void BinaryTarnReader::Seek(uint32_t p) {
  // p may equal the size, which leaves nothing to read. Keeping offset_ within the buffer is what
  // stops the subtraction in Remaining and Take from wrapping.
  if (p > buff_.size()) {
    Chk.Fail(
        absl::StrFormat("binary reader: seek to offset %u past the end at %zu", p, buff_.size()));
  }
  offset_ = p;
}

void BinaryTarnReader::FailShortRead(size_t n) const {
  Chk.Fail(absl::StrFormat("binary reader: need %zu bytes at offset %u, have %zu", n, offset_,
                           Remaining()));
  std::abort();  // Chk raises; not reached.
}

}  // namespace tarn
