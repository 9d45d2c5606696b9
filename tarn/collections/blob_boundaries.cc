#include "tarn/collections/blob_boundaries.h"

#include <algorithm>

#if defined(__x86_64__)
// GCC 12 takes the intrinsics' deliberately undefined pass-through operands
// for uninitialised reads once they are inlined into a function with a
// target attribute.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif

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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARN_BLOB_SCAN_VECTOR 1

// The same rolling hash over 64 bytes per step on processors with 512-bit
// byte permutes (AVX-512 VBMI), which look up 64 table entries at once.
//
// With x_k = T[d_k] ^ T[d_k-64], the hash after position k is
// rotl(hash before, 1) ^ x_k. A step's 64 positions are laid out four to a
// lane: lane l of vector q holds position 4l + q. The XOR runs of rotated x
// within each lane take three rotations; across the 16 lanes (each lane
// rotating its predecessor by 4) four doubling steps; the hash carried in
// from the step before joins them with one variable rotation. The table's
// 32-bit entries are looked up as four byte planes of 256 entries, each with
// two 128-entry permutes and a blend on the index's top bit; a step's
// leaving bytes are the previous step's entering ones, so their planes are
// kept.
#define TARN_VECTOR_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

struct BytePlanes {
  alignas(64) uint8_t plane[4][256];
};

const BytePlanes& TablePlanes() {
  static const BytePlanes kPlanes = [] {
    BytePlanes p;
    for (int v = 0; v < 256; ++v) {
      for (int k = 0; k < 4; ++k) p.plane[k][v] = static_cast<uint8_t>(kBuzHashTable[v] >> (8 * k));
    }
    return p;
  }();
  return kPlanes;
}

TARN_VECTOR_TARGET inline void LookUp(const __m512i (&t)[4][4], __m512i idx, __m512i (&out)[4]) {
  const __mmask64 upper = _mm512_movepi8_mask(idx);
  for (int k = 0; k < 4; ++k) {
    const __m512i lo = _mm512_permutex2var_epi8(t[k][0], idx, t[k][1]);
    const __m512i hi = _mm512_permutex2var_epi8(t[k][2], idx, t[k][3]);
    out[k] = _mm512_mask_blend_epi8(upper, lo, hi);
  }
}

// Rolls h over data[from, to) in steps of 64 bytes, as RollScalar does, and
// returns the position where it stopped (less than 64 bytes before to) with
// the hash there in *h. REQUIRES: from >= 64.
TARN_VECTOR_TARGET size_t RollVector(uint32_t* h, const uint8_t* data, size_t from, size_t to,
                                     std::vector<uint32_t>* cuts) {
  const BytePlanes& planes = TablePlanes();
  __m512i t[4][4];
  for (int k = 0; k < 4; ++k) {
    for (int q = 0; q < 4; ++q) t[k][q] = _mm512_load_si512(planes.plane[k] + 64 * q);
  }
  // Byte k of the 32-bit x of position 4l + q is plane k at 4l + q: planes
  // 0 and 1 (and 2 and 3) interleave to the 16-bit halves of vectors q and
  // q + 1, the halves to the 32-bit lanes.
  alignas(64) uint8_t pair_idx[2][64];
  alignas(64) uint16_t word_idx[2][32];
  for (int s = 0; s < 2; ++s) {
    for (int half = 0; half < 2; ++half) {
      for (int l = 0; l < 16; ++l) {
        const int q = 2 * s + half;
        pair_idx[s][32 * half + 2 * l] = static_cast<uint8_t>(4 * l + q);
        pair_idx[s][32 * half + 2 * l + 1] = static_cast<uint8_t>(64 + 4 * l + q);
      }
    }
  }
  for (int half = 0; half < 2; ++half) {
    for (int l = 0; l < 16; ++l) {
      word_idx[half][2 * l] = static_cast<uint16_t>(16 * half + l);
      word_idx[half][2 * l + 1] = static_cast<uint16_t>(32 + 16 * half + l);
    }
  }
  const __m512i pairs[2] = {_mm512_load_si512(pair_idx[0]), _mm512_load_si512(pair_idx[1])};
  const __m512i words[2] = {_mm512_load_si512(word_idx[0]), _mm512_load_si512(word_idx[1])};
  const __m512i lane_rotations =
      _mm512_setr_epi32(4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64);
  const __m512i lane15 = _mm512_set1_epi32(15);
  const __m512i pattern = _mm512_set1_epi32(static_cast<int>(kBlobLeafPattern));
  const __m512i zero = _mm512_setzero_si512();

  size_t i = from;
  __m512i leaving[4];
  LookUp(t, _mm512_loadu_si512(data + i - kBlobLeafWindow), leaving);
  __m512i carry = _mm512_set1_epi32(static_cast<int>(*h));
  for (; i + 64 <= to; i += 64) {
    __m512i entering[4], x[4];
    LookUp(t, _mm512_loadu_si512(data + i), entering);
    for (int k = 0; k < 4; ++k) {
      x[k] = _mm512_xor_si512(entering[k], leaving[k]);
      leaving[k] = entering[k];
    }
    const __m512i lo_pairs[2] = {_mm512_permutex2var_epi8(x[0], pairs[0], x[1]),
                                 _mm512_permutex2var_epi8(x[0], pairs[1], x[1])};
    const __m512i hi_pairs[2] = {_mm512_permutex2var_epi8(x[2], pairs[0], x[3]),
                                 _mm512_permutex2var_epi8(x[2], pairs[1], x[3])};
    __m512i v[4];
    for (int q = 0; q < 4; ++q) {
      v[q] = _mm512_permutex2var_epi16(lo_pairs[q / 2], words[q % 2], hi_pairs[q / 2]);
    }
    // Within each lane: p[q] is the XOR of rotl(v[r], q - r) for r <= q.
    __m512i p[4];
    p[0] = v[0];
    for (int q = 1; q < 4; ++q) p[q] = _mm512_xor_si512(v[q], _mm512_rol_epi32(p[q - 1], 1));
    // Across the lanes: s[l] = p[3][l] ^ rotl(s[l-1], 4).
    __m512i s = p[3];
    s = _mm512_xor_si512(s, _mm512_rol_epi32(_mm512_alignr_epi32(s, zero, 15), 4));
    s = _mm512_xor_si512(s, _mm512_rol_epi32(_mm512_alignr_epi32(s, zero, 14), 8));
    s = _mm512_xor_si512(s, _mm512_rol_epi32(_mm512_alignr_epi32(s, zero, 12), 16));
    s = _mm512_xor_si512(s, _mm512_alignr_epi32(s, zero, 8));
    // The hash after each lane's last position, and before its first.
    const __m512i lane_end = _mm512_xor_si512(s, _mm512_rolv_epi32(carry, lane_rotations));
    const __m512i lane_start = _mm512_alignr_epi32(lane_end, carry, 15);
    carry = _mm512_permutexvar_epi32(lane15, lane_end);
    const __m512i hv[4] = {_mm512_xor_si512(p[0], _mm512_rol_epi32(lane_start, 1)),
                           _mm512_xor_si512(p[1], _mm512_rol_epi32(lane_start, 2)),
                           _mm512_xor_si512(p[2], _mm512_rol_epi32(lane_start, 3)), lane_end};
    uint32_t hits[4];
    for (int q = 0; q < 4; ++q) {
      hits[q] = _mm512_cmpeq_epi32_mask(_mm512_and_si512(hv[q], pattern), pattern);
    }
    if ((hits[0] | hits[1] | hits[2] | hits[3]) != 0) [[unlikely]] {
      for (int l = 0; l < 16; ++l) {
        for (int q = 0; q < 4; ++q) {
          if ((hits[q] >> l) & 1) cuts->push_back(static_cast<uint32_t>(i + 4 * l + q + 1));
        }
      }
    }
  }
  *h = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(carry)));
  return i;
}

bool HasVectorScan() {
  static const bool kHas = __builtin_cpu_supports("avx512f") &&
                           __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vbmi");
  return kHas;
}
#endif

}  // namespace

namespace {

void FindBoundaries(const uint8_t* prev, size_t prev_len, const uint8_t* data, size_t n,
                    std::vector<uint32_t>* cuts, bool vector) {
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
  size_t at = head;
#ifdef TARN_BLOB_SCAN_VECTOR
  if (vector && n - head >= 64 && HasVectorScan()) at = RollVector(&h, data, head, n, cuts);
#else
  (void)vector;
#endif
  RollScalar(h, data, at, n, cuts);
}

}  // namespace

void FindBlobLeafBoundaries(const uint8_t* prev, size_t prev_len, const uint8_t* data, size_t n,
                            std::vector<uint32_t>* cuts) {
  FindBoundaries(prev, prev_len, data, n, cuts, true);
}

namespace internal {
void FindBlobLeafBoundariesScalar(const uint8_t* prev, size_t prev_len, const uint8_t* data,
                                  size_t n, std::vector<uint32_t>* cuts) {
  FindBoundaries(prev, prev_len, data, n, cuts, false);
}
}  // namespace internal

}  // namespace tarn

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
