/*
 * Fills a vector with consecutive 64-bit counters, rounding the length up to whole words: 20 bytes
 * give 3 words, or 24 bytes.
 */
#include "tools/valuebench/blob_bytes.h"

#include <new>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"

namespace tarn::valuebench {

std::vector<uint8_t> MakeBlobBytes(uint64_t byte_length) {
  std::vector<uint8_t> out;
  uint64_t words = byte_length / 8 + (byte_length % 8 != 0 ? 1 : 0);
  // Dividing the limit keeps words * 8 below from overflowing.
  if (words > out.max_size() / 8) {
    throw InvalidArgumentError(absl::StrFormat("blob size %d is too large", byte_length));
  }
  try {
    out.resize(words * 8);
  } catch (const std::bad_alloc&) {
    throw InvalidArgumentError(
        absl::StrFormat("blob size %d: out of memory for its bytes", byte_length));
  }
  uint8_t* p = out.data();
  for (uint64_t counter = 0; counter < words; counter++, p += 8) {
    // The top byte goes first: counter 258 ends in bytes 1, 2.
    for (int b = 0; b < 8; b++) p[b] = static_cast<uint8_t>(counter >> (56 - 8 * b));
  }
  return out;
}

}  // namespace tarn::valuebench
