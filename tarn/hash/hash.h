// Hash: the 20-byte SHA-1 digest that names a piece of content. A chunk is
// named by the hash of its bytes, a value by the hash of its encoding. The
// all-zero hash (kEmptyHash, also a default-constructed Hash) means "no hash".
//
// Hash is a plain, trivially copyable value: copy it freely, compare it byte
// for byte, use it as a key of ordered and unordered containers. Every
// function here is safe to call from any thread; a Hasher belongs to one
// thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarn {

inline constexpr size_t kDigestSize = 20;
using Sha1Digest = std::array<uint8_t, kDigestSize>;

class Hash {
 public:
  // The empty hash: all 20 bytes zero.
  constexpr Hash() = default;
  constexpr explicit Hash(const Sha1Digest& digest) : digest_(digest) {}

  // The hash whose digest is the 20 bytes at p.
  static Hash FromDigest(const uint8_t* p) {
    Hash h;
    std::memcpy(h.digest_.data(), p, kDigestSize);
    return h;
  }

  const Sha1Digest& Digest() const { return digest_; }
  const uint8_t* data() const { return digest_.data(); }

  // True exactly when all 20 bytes are zero.
  bool IsEmpty() const {
    uint64_t a, b;
    uint32_t c;
    std::memcpy(&a, data(), 8);
    std::memcpy(&b, data() + 8, 8);
    std::memcpy(&c, data() + 16, 4);
    return (a | b | c) == 0;
  }

  // The SHA-1 digest of the n bytes at data. The only way content is hashed.
  static Hash FromData(const void* data, size_t n);
  static Hash FromData(std::string_view data) { return FromData(data.data(), data.size()); }

  // Parses the text form: the whole of s must be "sha1-" and exactly 40
  // lower-case hex digits. Never raises.
  static std::optional<Hash> MaybeParse(std::string_view s);
  // MaybeParse that raises an InvalidArgumentError
  // "Cound not parse Hash: <s>" when s is malformed.
  static Hash Parse(std::string_view s);

  // "sha1-" followed by the 40 lower-case hex digits of the bytes in order.
  std::string ToString() const;

  // Lexicographic order of the bytes compared as unsigned numbers.
  bool Less(const Hash& other) const { return Compare(other) < 0; }
  bool Greater(const Hash& other) const { return Compare(other) > 0; }

  friend bool operator==(const Hash& a, const Hash& b) {
    return std::memcmp(a.data(), b.data(), kDigestSize) == 0;
  }
  friend bool operator!=(const Hash& a, const Hash& b) { return !(a == b); }
  friend bool operator<(const Hash& a, const Hash& b) { return a.Less(b); }
  friend bool operator>(const Hash& a, const Hash& b) { return a.Greater(b); }
  friend bool operator<=(const Hash& a, const Hash& b) { return !a.Greater(b); }
  friend bool operator>=(const Hash& a, const Hash& b) { return !a.Less(b); }

 private:
  friend class Hasher;  // writes the digest straight into the result

  // Negative, zero or positive as this sorts before, with or after other.
  // Big-endian word loads keep the unsigned byte order without a memcmp call.
  int Compare(const Hash& other) const {
    uint64_t a = Load64(data()), b = Load64(other.data());
    if (a != b) return a < b ? -1 : 1;
    a = Load64(data() + 8), b = Load64(other.data() + 8);
    if (a != b) return a < b ? -1 : 1;
    uint32_t c = Load32(data() + 16), d = Load32(other.data() + 16);
    if (c != d) return c < d ? -1 : 1;
    return 0;
  }
  static uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
  }
  static uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
  }

  Sha1Digest digest_{};
};

static_assert(sizeof(Hash) == kDigestSize);
static_assert(std::is_trivially_copyable_v<Hash>);

// The all-zero hash. Constant-initialised, so it is valid during the
// dynamic initialisation of any translation unit.
extern const Hash kEmptyHash;

// Prints String(); lets tests and checks show hashes readably.
std::ostream& operator<<(std::ostream& os, const Hash& h);

// The SHA-1 of bytes given in pieces; Final gives the same hash as FromData
// of the pieces joined. Call Final once; the Hasher is spent afterwards.
// Not thread-safe; cheap to make (no heap memory).
class Hasher {
 public:
  Hasher();
  void Update(const void* data, size_t n);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  Hash Final();

 private:
  // Storage for the digest context, kept opaque so this header does not pull
  // in the crypto library's headers.
  alignas(8) unsigned char ctx_[96];
};

}  // namespace tarn

// The first 8 digest bytes are already uniformly distributed.
template <>
struct std::hash<tarn::Hash> {
  size_t operator()(const tarn::Hash& h) const noexcept {
    size_t v;
    std::memcpy(&v, h.data(), sizeof(v));
    return v;
  }
};
