/*
 * Computes CRC-32C by one of two routes and, on x86-64, picks between them at run time by what the
 * processor can do, asking it once per process.
 */
#include "tarn/remote/crc32c.h"

#include <boost/crc.hpp>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace tarn {

namespace {

uint32_t Crc32cPortable(const void* p, size_t n) {
  boost::crc_optimal<32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true> crc;
  crc.process_bytes(p, n);
  return crc.checksum();
}

#if defined(__x86_64__)
// The attribute lets this one function use the instruction, so HasSse42 must be asked first.
// Twenty bytes take two 8-byte steps and four single ones; zero bytes give 0.
__attribute__((target("sse4.2"))) uint32_t Crc32cHardware(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  uint64_t c = 0xFFFFFFFFu;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, b, 8);
    c = _mm_crc32_u64(c, w);
    b += 8;
    n -= 8;
  }
  auto c32 = static_cast<uint32_t>(c);
  while (n > 0) {
    c32 = _mm_crc32_u8(c32, *b++);
    n--;
  }
  return c32 ^ 0xFFFFFFFFu;
}

bool HasSse42() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

uint32_t Crc32c(const void* p, size_t n) {
#if defined(__x86_64__)
  if (HasSse42()) return Crc32cHardware(p, n);
#endif
  return Crc32cPortable(p, n);
}

}  // namespace tarn
