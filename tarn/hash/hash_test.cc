#include "tarn/hash/hash.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "tarn/base/failure.h"
#include "tarn/base/try.h"

namespace tarn {
namespace {

// A hash whose bytes are all zero except byte i, which is v.
Hash WithByte(size_t i, uint8_t v) {
  Sha1Digest d{};
  d[i] = v;
  return Hash(d);
}

TEST(HashFromData, MatchesKnownSha1Digests) {
  // FIPS 180-4 test vectors.
  EXPECT_EQ(FromData("").String(), "sha1-da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(FromData("abc").String(), "sha1-a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_FALSE(FromData("").IsEmpty());
}

TEST(HashFromData, HasherGivesTheSameHashOverPieces) {
  std::string text(1000, 'x');
  for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>(i * 7);
  Hasher h;
  h.Update(text.data(), 1);
  h.Update(std::string_view(text).substr(1, 63));
  h.Update(std::string_view(text).substr(64));
  EXPECT_EQ(h.Final(), FromData(text));
}

TEST(HashText, EmptyHashRoundTripsAsFortyZeros) {
  std::string text = "sha1-" + std::string(40, '0');
  EXPECT_EQ(kEmptyHash.String(), text);
  EXPECT_EQ(Hash().String(), text);
  auto [h, ok] = MaybeParse(text);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(h.IsEmpty());
}

TEST(HashText, ParseInvertsString) {
  Hash h = FromData("round trip");
  EXPECT_EQ(Parse(h.String()), h);
  Sha1Digest all;
  for (size_t i = 0; i < all.size(); i++) all[i] = static_cast<uint8_t>(0xF0 + i % 16);
  EXPECT_EQ(Parse(Hash(all).String()), Hash(all));
}

TEST(HashText, MalformedTextsDoNotParse) {
  const std::string digits = FromData("x").String().substr(5);
  std::string upper = digits;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  const std::string cases[] = {
      "",
      "sha1-",
      "sha1-" + upper,
      "SHA1-" + digits,
      "sha2-" + digits,
      digits,
      "sha1-" + digits.substr(1),
      "sha1-" + digits + "0",
      " sha1-" + digits,
      "sha1-" + digits + " ",
      "sha1-" + digits + "\n",
      "sha1-" + digits.substr(0, 39) + "g",
      "sha1-" + digits.substr(0, 20) + std::string(1, '\0') + digits.substr(21),
  };
  for (const std::string& s : cases) {
    auto [h, ok] = MaybeParse(s);
    EXPECT_FALSE(ok) << Quote(s);
    EXPECT_TRUE(h.IsEmpty()) << Quote(s);
  }
}

TEST(HashText, ParseOfMalformedTextRaisesWithTheInput) {
  const std::string bad = "sha1-" + std::string(40, 'A');
  ErrorPtr err = Try([&] { Parse(bad); });
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(Unwrap(err)->Error(), "Cound not parse Hash: " + bad);
}

TEST(HashOrder, ComparesBytesAsUnsignedFromTheFirst) {
  // Each pair differs in one byte; the positions cover each word of the
  // comparison.
  for (size_t i : {0, 7, 8, 15, 16, 19}) {
    Hash lo = WithByte(i, 0x01), hi = WithByte(i, 0xFF);
    EXPECT_TRUE(lo.Less(hi)) << i;
    EXPECT_FALSE(hi.Less(lo)) << i;
    EXPECT_TRUE(hi.Greater(lo)) << i;
    EXPECT_TRUE(kEmptyHash.Less(lo)) << i;
  }
  // An earlier byte decides over every later one.
  Sha1Digest d;
  d.fill(0xFF);
  d[0] = 0x00;
  EXPECT_TRUE(Hash(d).Less(WithByte(0, 0x01)));
  Hash h = FromData("same");
  EXPECT_FALSE(h.Less(h));
  EXPECT_FALSE(h.Greater(h));
}

TEST(HashSlice, SortsByUnsignedBytes) {
  HashSlice s{WithByte(0, 0xFF), WithByte(19, 0x01), WithByte(0, 0x80), kEmptyHash};
  s.Sort();
  HashSlice want{kEmptyHash, WithByte(19, 0x01), WithByte(0, 0x80), WithByte(0, 0xFF)};
  EXPECT_TRUE(s.Equals(want));
  EXPECT_TRUE(s.Less(0, 1));
  s.Swap(0, 1);
  EXPECT_FALSE(s.Equals(want));
  EXPECT_FALSE(s.Equals(HashSlice{kEmptyHash}));
  EXPECT_EQ(s.Len(), 4u);
}

TEST(HashValue, WorksAsAnUnorderedKeyAndCopiesItsDigest) {
  std::unordered_set<Hash> set{FromData("a"), FromData("b"), FromData("a")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.count(FromData("b")));
  Hash h = FromData("a");
  std::vector<uint8_t> copy = h.DigestSlice();
  ASSERT_EQ(copy.size(), 20u);
  EXPECT_EQ(Hash::FromDigest(copy.data()), h);
}

}  // namespace
}  // namespace tarn
