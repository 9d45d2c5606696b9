// CRC-32C (Castagnoli), the checksum of the Snappy framing format, and its
// masked form. Uses the SSE 4.2 instruction where the processor has it and
// Boost.CRC otherwise; both give the same values. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

// The CRC-32C of the n bytes at p ("123456789" gives 0xE3069283).
uint32_t Crc32c(const void* p, size_t n);

// The checksum a Snappy frame carries: the CRC rotated right by 15 bits plus
// 0xA282EAD8, so that a CRC over data holding CRCs stays well spread.
inline uint32_t MaskCrc32c(uint32_t crc) { return ((crc >> 15) | (crc << 17)) + 0xA282EAD8u; }

}  // namespace tarn
