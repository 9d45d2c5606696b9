// The limits of the value encoding, which writer and reader share.
// docs/encoding.md lists them. Constants; any thread may read them.
#pragma once

#include <cstdint>

namespace tarn {

// The largest encoding of one value: a writer doubling from a power of two
// ends at 2^31 bytes with 32-bit offsets. Anything of this size or more is
// refused.
inline constexpr uint64_t kMaxEncodingSize = uint64_t(1) << 31;

// The deepest nesting of types and values that decoding follows.
inline constexpr int kMaxDecodeDepth = 1000;

// The deepest type: one whose values can stand alone in a chunk (the value
// takes the first level). Making a deeper type raises.
inline constexpr uint32_t kMaxTypeDepth = kMaxDecodeDepth - 1;

// The most levels of one collection tree, leaves included. The chunker's
// nodes hold dozens of items on average at every level, so 2^64 leaves fit
// in under 20 levels; a deeper tree comes only from hostile chunks, and the
// bound keeps every walk down a tree (cursors, the chunker's levels) short.
inline constexpr int kMaxTreeLevels = 64;

}  // namespace tarn
