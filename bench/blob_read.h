// Reading a whole blob in the benchmarks: the loop every blob-reading
// benchmark times, in one place. Thread-compatible (one reader per thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarn/collections/blob_reader.h"

namespace tarn::bench {

// Reads r to its end into out (from out[0] on, or over out again and again
// when wrap), and returns the count of bytes read. REQUIRES: out is not
// empty, and holds the whole blob unless wrap.
size_t ReadToEnd(BlobReader& r, std::vector<uint8_t>& out, bool wrap = false);

}  // namespace tarn::bench
