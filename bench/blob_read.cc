/*
 * Calls Read until it reports the end, adding each count first so bytes arriving with the end
 * still count.
 */
#include "bench/blob_read.h"

namespace tarn::bench {

size_t ReadToEnd(BlobReader& r, std::vector<uint8_t>& out, bool wrap) {
  size_t n = 0;
  for (;;) {
    const size_t at = wrap ? 0 : n;
    ReadResult rr = r.Read(out.data() + at, out.size() - at);
    n += rr.n;
    if (rr.end) return n;
  }
}

}  // namespace tarn::bench
