#include "tarn/collections/blob_boundaries.h"

#include <algorithm>

#include "tarn/tree/buzhash.h"

namespace tarn {

namespace {

// The rolling step of BuzHash with a 64-byte window: the hash rotates one
// bit per byte, so a byte that leaves the window has been rotated 64 times,
// which is 0 mod 32, and its table entry drops out with a plain XOR.
static_assert(kBlobLeafWindow % 32 == 0);

inline uint32_t Rotl1(uint32_t x) { return (x << 1) | (x >> 31); }

// Rolls h over data[from, to), every byte having its 64 predecessors in
// data.
//
// The loop carries g = ~h, which follows the same recurrence (complement
// commutes with rotation and with XOR by the table entries), so that a
// boundary, h's low 11 bits all set, is a plain test of g's low 11 bits
// all clear. The entries do not depend on the state: they are XORed first,
// leaving one rotation and one XOR per byte on the dependent chain.
void RollScalar(uint32_t h, const uint8_t* data, size_t from, size_t to,
                std::vector<uint32_t>* cuts) {
  const uint32_t* t = kBuzHashTable;
  constexpr size_t kW = kBlobLeafWindow;
  uint32_t g = ~h;
  size_t i = from;
  auto step = [&](size_t at) {
    g = Rotl1(g) ^ (t[data[at - kW]] ^ t[data[at]]);
    if ((g & kBlobLeafPattern) == 0) [[unlikely]]
      cuts->push_back(static_cast<uint32_t>(at + 1));
  };
  for (; i + 4 <= to; i += 4) {
    step(i);
    step(i + 1);
    step(i + 2);
    step(i + 3);
  }
  for (; i < to; ++i) step(i);
}

}  // namespace

void FindBlobLeafBoundaries(const uint8_t* prev, size_t prev_len, const uint8_t* data, size_t n,
                            std::vector<uint32_t>* cuts) {
  const uint32_t* t = kBuzHashTable;
  const size_t w = std::min(prev_len, kBlobLeafWindow);
  const uint8_t* warm = prev + (prev_len - w);
  uint32_t h = 0;
  for (size_t k = 0; k < w; ++k) h = Rotl1(h) ^ t[warm[k]];

  // The first 64 bytes take their leaving byte from the warm-up, when the
  // stream has one; after that from data itself.
  const size_t head = std::min(n, kBlobLeafWindow);
  for (size_t i = 0; i < head; ++i) {
    h = Rotl1(h) ^ t[data[i]];
    if (w + i >= kBlobLeafWindow) h ^= t[warm[w + i - kBlobLeafWindow]];
    if ((h & kBlobLeafPattern) == kBlobLeafPattern) cuts->push_back(static_cast<uint32_t>(i + 1));
  }
  RollScalar(h, data, head, n, cuts);
}

}  // namespace tarn
