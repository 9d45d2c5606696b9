/*
 * Copies out as much as is left, so a read may be short and returns 0 at the end.
 */
#include "tarn/chunks/memory_byte_reader.h"

#include <algorithm>
#include <cstring>

namespace tarn {

size_t MemoryByteReader::Read(char* buf, size_t n) {
  const size_t k = std::min(n, Remaining());
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (k > 0) std::memcpy(buf, bytes_.data() + pos_, k);
  pos_ += k;
  return k;
}

}  // namespace tarn
