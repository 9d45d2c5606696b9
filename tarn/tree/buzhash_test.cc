#include "tarn/tree/buzhash.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace tarn {
namespace {

std::string hexOf(const unsigned char* d, size_t n) {
  std::string s;
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    s += buf;
  }
  return s;
}

TEST(BuzHashTable, MatchesItsRule) {
  const uint32_t fixed[8] = {0x12bd9527, 0xf4140cea, 0x987bd6e1, 0x79079850,
                             0xafbfd539, 0xd350ce0a, 0x82973931, 0x9fc32b9c};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buzHashTable[i], fixed[i]) << i;
  for (int i = 8; i < 256; ++i) {
    std::string text = "buzhash-" + std::to_string(i);
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    uint32_t want = uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
    EXPECT_EQ(buzHashTable[i], want) << text;
  }
}

TEST(BuzHashTable, FingerprintAndDistinctEntries) {
  EXPECT_EQ(buzHashTable[8], 0xf1ea5eb4u);
  EXPECT_EQ(buzHashTable[255], 0xd39f1a2cu);
  EXPECT_EQ(std::set<uint32_t>(buzHashTable, buzHashTable + 256).size(), 256u);
  // The digest of the table as 256 little-endian 32-bit words, as
  // docs/rolling-hash.md states it.
  unsigned char bytes[1024];
  for (int i = 0; i < 256; ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = uint8_t(buzHashTable[i] >> (8 * b));
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(bytes, sizeof bytes, d);
  EXPECT_EQ(hexOf(d, sizeof d), "17e59959098ff9d243239c3291830797dfc43f32");
}

uint32_t rotl(uint32_t x, unsigned r) {
  r %= 32;
  return r == 0 ? x : (x << r) | (x >> (32 - r));
}

// The closed form: XOR over the window of T[byte] rotated by the number of
// bytes after it.
uint32_t windowSum(const std::vector<uint8_t>& bytes, size_t n) {
  uint32_t s = 0;
  size_t start = bytes.size() > n ? bytes.size() - n : 0;
  for (size_t i = start; i < bytes.size(); ++i)
    s ^= rotl(buzHashTable[bytes[i]], unsigned(bytes.size() - 1 - i));
  return s;
}

TEST(BuzHash, DependsOnlyOnTheLastWindowOfBytes) {
  std::mt19937 rng(7);
  for (uint32_t n : {1u, 20u, 31u, 32u, 33u, 64u, 160u, 1280u}) {
    buzHash a(n), b(n), pieces(n);
    std::vector<uint8_t> fed;
    for (int i = 0; i < 3000; ++i) {
      uint8_t x = uint8_t(rng());
      fed.push_back(x);
      a.writeByte(x);
      ASSERT_EQ(a.sum32(), windowSum(fed, n)) << "n=" << n << " i=" << i;
    }
    // write() over pieces of any size, crossing the ring's end, is writeByte
    // on each byte.
    for (size_t at = 0; at < fed.size();) {
      size_t len = std::min<size_t>(rng() % 50, fed.size() - at);
      pieces.write(fed.data() + at, len);
      at += len;
    }
    EXPECT_EQ(pieces.sum32(), a.sum32()) << n;
    EXPECT_EQ(pieces.position(), a.position()) << n;
    // A different history followed by the same last n bytes gives the same
    // value.
    for (int i = 0; i < 77; ++i) b.writeByte(uint8_t(rng()));
    b.write(fed.data() + fed.size() - n, n);
    EXPECT_EQ(a.sum32(), b.sum32()) << n;
  }
}

TEST(BuzHash, PositionWrapsOnlyWhenTheNextByteArrives) {
  buzHash h(20);
  uint8_t bytes[21];
  for (int i = 0; i < 21; ++i) bytes[i] = uint8_t(i * 37 + 5);
  EXPECT_EQ(h.sum32(), 0u);
  h.write(bytes, 20);
  EXPECT_FALSE(h.full());
  EXPECT_EQ(h.position(), 20u);
  uint32_t before = h.sum32();
  h.writeByte(bytes[20]);
  EXPECT_TRUE(h.full());
  EXPECT_EQ(h.position(), 1u);
  // The first byte's contribution, rotated by 20 and then once more, left.
  uint32_t want = rotl(before, 1) ^ rotl(buzHashTable[bytes[0]], 20) ^ buzHashTable[bytes[20]];
  EXPECT_EQ(h.sum32(), want);
}

}  // namespace
}  // namespace tarn
