#include "tarn/chunks/hash_list.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/chunks/internal/big_endian.h"

namespace tarn {

namespace {

// Room set aside ahead for at most this many hashes; beyond it the vector
// grows as they arrive, so a count that lies costs no memory.
constexpr uint32_t kMaxUpfront = 4096;

// Hashes are written this many at a time.
constexpr size_t kWriteRun = 256;

}  // namespace

void SerializeHash(ByteWriter& w, const Hash& h) {
  w.Write(std::string_view(reinterpret_cast<const char*>(h.data()), kDigestSize));
}

void SerializeHashes(ByteWriter& w, std::span<const Hash> hashes) {
  if (hashes.size() > std::numeric_limits<uint32_t>::max()) {
    throw InvalidArgumentError(
        absl::StrFormat("hash list: %d hashes; a list holds fewer than 2^32", hashes.size()));
  }
  char count[4];
  internal::EncodeBigEndian32(count, static_cast<uint32_t>(hashes.size()));
  w.Write(std::string_view(count, sizeof count));
  // Hash is its 20 digest bytes with no padding, so a run of them is the
  // run of their digests.
  static_assert(sizeof(Hash) == kDigestSize);
  for (size_t i = 0; i < hashes.size(); i += kWriteRun) {
    const size_t n = std::min(kWriteRun, hashes.size() - i);
    w.Write(std::string_view(reinterpret_cast<const char*>(hashes.data() + i), n * kDigestSize));
  }
}

Hash DeserializeHash(ByteReader& r) {
  char digest[kDigestSize];
  const size_t got = ReadFull(r, digest, kDigestSize);
  if (got < kDigestSize) {
    throw CorruptDataError(absl::StrFormat(
        "hash list: the list ends inside a hash (%d of %d bytes)", got, kDigestSize));
  }
  return Hash::FromDigest(reinterpret_cast<const uint8_t*>(digest));
}

std::vector<Hash> DeserializeHashes(ByteReader& r) {
  char count_bytes[4];
  const size_t got = ReadFull(r, count_bytes, sizeof count_bytes);
  if (got < sizeof count_bytes) {
    throw CorruptDataError(
        absl::StrFormat("hash list: the list ends inside its count (%d of 4 bytes)", got));
  }
  const uint32_t count = internal::DecodeBigEndian32(count_bytes);
  std::vector<Hash> out;
  out.reserve(std::min(count, kMaxUpfront));
  for (uint32_t i = 0; i < count; ++i) {
    try {
      out.push_back(DeserializeHash(r));
    } catch (const CorruptDataError& e) {
      throw CorruptDataError(absl::StrFormat("%s, at hash %d of %d", e.Message(), i, count));
    }
  }
  return out;
}

}  // namespace tarn
