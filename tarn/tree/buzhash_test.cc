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

std::string HexOf(const unsigned char* d, size_t n) {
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
  for (int i = 0; i < 8; ++i) EXPECT_EQ(kBuzHashTable[i], fixed[i]) << i;
  for (int i = 8; i < 256; ++i) {
    std::string text = "buzhash-" + std::to_string(i);
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    uint32_t want = uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
    EXPECT_EQ(kBuzHashTable[i], want) << text;
  }
}

TEST(BuzHashTable, FingerprintAndDistinctEntries) {
  EXPECT_EQ(kBuzHashTable[8], 0xf1ea5eb4u);
  EXPECT_EQ(kBuzHashTable[255], 0xd39f1a2cu);
  EXPECT_EQ(std::set<uint32_t>(kBuzHashTable, kBuzHashTable + 256).size(), 256u);
  // The digest of the table as 256 little-endian 32-bit words, as
  // docs/rolling-hash.md states it.
  unsigned char bytes[1024];
  for (int i = 0; i < 256; ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = uint8_t(kBuzHashTable[i] >> (8 * b));
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(bytes, sizeof bytes, d);
  EXPECT_EQ(HexOf(d, sizeof d), "17e59959098ff9d243239c3291830797dfc43f32");
}

uint32_t Rotl(uint32_t x, unsigned r) {
  r %= 32;
  return r == 0 ? x : (x << r) | (x >> (32 - r));
}

// The closed form: XOR over the window of T[byte] rotated by the number of
// bytes after it.
uint32_t WindowSum(const std::vector<uint8_t>& bytes, size_t n) {
  uint32_t s = 0;
  size_t start = bytes.size() > n ? bytes.size() - n : 0;
  for (size_t i = start; i < bytes.size(); ++i)
    s ^= Rotl(kBuzHashTable[bytes[i]], unsigned(bytes.size() - 1 - i));
  return s;
}

TEST(BuzHash, DependsOnlyOnTheLastWindowOfBytes) {
  std::mt19937 rng(7);
  for (uint32_t n : {1u, 20u, 31u, 32u, 33u, 64u, 160u, 1280u}) {
    BuzHash a(n), b(n), pieces(n);
    std::vector<uint8_t> fed;
    for (int i = 0; i < 3000; ++i) {
      uint8_t x = uint8_t(rng());
      fed.push_back(x);
      a.WriteByte(x);
      ASSERT_EQ(a.Sum32(), WindowSum(fed, n)) << "n=" << n << " i=" << i;
    }
    // write() over pieces of any size, crossing the ring's end, is WriteByte
    // on each byte.
    for (size_t at = 0; at < fed.size();) {
      size_t len = std::min<size_t>(rng() % 50, fed.size() - at);
      pieces.Write(fed.data() + at, len);
      at += len;
    }
    EXPECT_EQ(pieces.Sum32(), a.Sum32()) << n;
    EXPECT_EQ(pieces.Position(), a.Position()) << n;
    // A different history followed by the same last n bytes gives the same
    // value.
    for (int i = 0; i < 77; ++i) b.WriteByte(uint8_t(rng()));
    b.Write(fed.data() + fed.size() - n, n);
    EXPECT_EQ(a.Sum32(), b.Sum32()) << n;
  }
}

TEST(BuzHash, PositionWrapsOnlyWhenTheNextByteArrives) {
  BuzHash h(20);
  uint8_t bytes[21];
  for (int i = 0; i < 21; ++i) bytes[i] = uint8_t(i * 37 + 5);
  EXPECT_EQ(h.Sum32(), 0u);
  h.Write(bytes, 20);
  EXPECT_FALSE(h.Full());
  EXPECT_EQ(h.Position(), 20u);
  uint32_t before = h.Sum32();
  h.WriteByte(bytes[20]);
  EXPECT_TRUE(h.Full());
  EXPECT_EQ(h.Position(), 1u);
  // The first byte's contribution, rotated by 20 and then once more, left.
  uint32_t want = Rotl(before, 1) ^ Rotl(kBuzHashTable[bytes[0]], 20) ^ kBuzHashTable[bytes[20]];
  EXPECT_EQ(h.Sum32(), want);
}

}  // namespace
}  // namespace tarn
