// The byte stream the blob test stores: a run of unsigned 64-bit counters
// 0, 1, 2, ... each as 8 bytes, most significant first. Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace tarn::valuebench {

// The counters 0, 1, 2, ... in big-endian order until at least byte_length
// bytes are there: byte_length rounded up to a multiple of 8 bytes. Raises an
// InvalidArgumentError naming byte_length when that many bytes cannot be held.
std::vector<uint8_t> MakeBlobBytes(uint64_t byte_length);

}  // namespace tarn::valuebench
