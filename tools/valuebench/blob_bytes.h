// The byte stream the blob test stores: a run of unsigned 64-bit counters
// 0, 1, 2, ... each as 8 bytes, most significant first. Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace tarn::valuebench {

// The counters 0, 1, 2, ... in big-endian order until at least byteLength
// bytes are there: byteLength rounded up to a multiple of 8 bytes. Raises a
// WrappedFailure naming byteLength when that many bytes cannot be held.
std::vector<uint8_t> makeBlobBytes(uint64_t byteLength);

}  // namespace tarn::valuebench
