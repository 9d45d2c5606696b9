// Blob leaf boundaries over whole byte arrays: the fast equivalent of
// feeding every byte of a stream to NewBlobLeafBoundaryChecker() one at a
// time.
//
// A boundary falls after a byte when the rolling hash over the last 64
// bytes of the stream, up to and including it, has its low 11 bits set
// (0x7FF). The hash is never reset, but once 64 bytes have been seen it
// depends on those 64 bytes alone; so any stretch of a stream can be scanned
// on its own after a warm-up with the 64 bytes before it, and scanning a
// stream in pieces, in any order or in parallel, finds exactly the
// boundaries of one serial pass. Processors with AVX-512 VBMI scan 64 bytes
// a step with vector permutes; others one byte a step. Pure functions; any
// thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarn {

// Bytes in the rolling window of blob leaves, and the boundary pattern.
inline constexpr size_t kBlobLeafWindow = 64;
inline constexpr uint32_t kBlobLeafPattern = 0x7FF;

// Appends to *cuts, in increasing order, i + 1 for every byte data[i]
// (0 <= i < n) after which a leaf boundary falls, that is the end offset of
// each leaf that closes within data.
//
// prev/prev_len are the bytes of the stream just before data: at least the
// last 64 of them, or all of them when data starts within the first 64
// bytes of the stream (prev_len 0 at the very start). Only the last 64 are
// read. REQUIRES: n < 2^32.
void FindBlobLeafBoundaries(const uint8_t* prev, size_t prev_len, const uint8_t* data, size_t n,
                            std::vector<uint32_t>* cuts);

namespace internal {
// FindBlobLeafBoundaries without the vector scan that processors with
// 512-bit byte permutes take; tests hold the two to the same boundaries.
void FindBlobLeafBoundariesScalar(const uint8_t* prev, size_t prev_len, const uint8_t* data,
                                  size_t n, std::vector<uint32_t>* cuts);
}  // namespace internal

}  // namespace tarn
