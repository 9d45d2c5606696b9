/*
 * Repeats short reads, each placed after the last, until the count is reached or a read gives 0.
 */
#include "tarn/chunks/byte_stream.h"

namespace tarn {

size_t ReadFull(ByteReader& r, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const size_t k = r.Read(buf + got, n - got);
    if (k == 0) break;
    got += k;
  }
  return got;
}

}  // namespace tarn
