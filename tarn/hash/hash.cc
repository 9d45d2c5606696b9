#include "tarn/hash/hash.h"

// The low-level SHA-1 calls are deprecated in OpenSSL 3 but remain the
// fastest route for the many short inputs hashed here: they run on a stack
// context with no provider lookup and no heap allocation (see
// bench/hash_bench.cc for the comparison with a reused EVP context).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/sha.h>

#include <algorithm>
#include <ostream>

#include "tarn/base/error.h"

namespace tarn {

constinit const Hash kEmptyHash{};

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kPrefix = "sha1-";
constexpr size_t kTextSize = kPrefix.size() + 2 * kDigestSize;

// The value of a lower-case hex digit, or -1 for any other byte.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

static_assert(sizeof(SHA_CTX) <= 96, "Hasher::ctx_ is too small for SHA_CTX");

}  // namespace

std::string Hash::ToString() const {
  std::string out(kTextSize, '\0');
  std::memcpy(out.data(), kPrefix.data(), kPrefix.size());
  char* p = out.data() + kPrefix.size();
  for (uint8_t b : digest_) {
    *p++ = kHexDigits[b >> 4];
    *p++ = kHexDigits[b & 0xF];
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const Hash& h) { return os << h.ToString(); }

Hash Hash::FromData(const void* data, size_t n) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, data, n);
  // Straight into the result, which the caller's return slot holds.
  Hash h;
  SHA1_Final(h.digest_.data(), &ctx);
  return h;
}

// The hand-written match accepts exactly the texts of the pattern
// ^sha1-([0-9a-f]{40})$ with no regular-expression engine on the path.
std::optional<Hash> Hash::MaybeParse(std::string_view s) {
  if (s.size() != kTextSize || s.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  Sha1Digest d;
  const char* p = s.data() + kPrefix.size();
  for (size_t i = 0; i < kDigestSize; i++) {
    int hi = HexValue(p[2 * i]), lo = HexValue(p[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    d[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return Hash(d);
}

Hash Hash::Parse(std::string_view s) {
  std::optional<Hash> h = MaybeParse(s);
  // Concatenated rather than formatted so an input with a NUL byte is
  // reported whole.
  if (!h) throw InvalidArgumentError("Cound not parse Hash: " + std::string(s));
  return *h;
}

Hasher::Hasher() { SHA1_Init(reinterpret_cast<SHA_CTX*>(ctx_)); }

void Hasher::Update(const void* data, size_t n) {
  SHA1_Update(reinterpret_cast<SHA_CTX*>(ctx_), data, n);
}

Hash Hasher::Final() {
  Hash h;
  SHA1_Final(h.digest_.data(), reinterpret_cast<SHA_CTX*>(ctx_));
  return h;
}

}  // namespace tarn

#pragma GCC diagnostic pop
