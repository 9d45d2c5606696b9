/*
 * Pins down the behaviour of Hash and Hasher that stored data depends on: the digests themselves,
 * the strict text form, the byte order and the use as a container key. The tests share no state;
 * WithByte builds hashes that differ at a chosen position for the ordering test.
 */
#include "tarn/hash/hash.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "tarn/base/error.h"
#include "tarn/base/format.h"

namespace tarn {
namespace {

// A hash whose bytes are all zero except byte i, which is v.
Hash WithByte(size_t i, uint8_t v) {
  // The braces zero the array; without them the other 19 bytes would be indeterminate.
  Sha1Digest d{};
  d[i] = v;
  return Hash(d);
}

TEST(HashFromData, MatchesKnownSha1Digests) {
  // FIPS 180-4 test vectors.
  EXPECT_EQ(Hash::FromData("").ToString(), "sha1-da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Hash::FromData("abc").ToString(), "sha1-a9993e364706816aba3e25717850c26c9cd0d89d");
  // Hashing no bytes gives a real digest, distinct from the all-zero hash that means "no hash".
  EXPECT_FALSE(Hash::FromData("").IsEmpty());
}

TEST(HashFromData, HasherGivesTheSameHashOverPieces) {
  std::string text(1000, 'x');
  // 7 is odd, so the low byte of i * 7 takes all 256 values before it repeats, zero and those
  // above 0x7F included.
  for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>(i * 7);
  Hasher h;
  // The pieces are 1, 63 and 936 bytes long. The second one exactly completes SHA-1's first
  // 64-byte block, and the third starts on the boundary.
  h.Update(text.data(), 1);
  h.Update(std::string_view(text).substr(1, 63));
  h.Update(std::string_view(text).substr(64));
  EXPECT_EQ(h.Final(), Hash::FromData(text));
}

TEST(HashText, EmptyHashRoundTripsAsFortyZeros) {
  std::string text = "sha1-" + std::string(40, '0');
  EXPECT_EQ(kEmptyHash.ToString(), text);
  EXPECT_EQ(Hash().ToString(), text);
  std::optional<Hash> h = Hash::MaybeParse(text);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->IsEmpty());
}

TEST(HashText, ParseInvertsString) {
  Hash h = Hash::FromData("round trip");
  EXPECT_EQ(Hash::Parse(h.ToString()), h);
  Sha1Digest all;
  // The bytes run from F0 to FF and then F0 to F3, so the low digit takes each of the 16 hex
  // values.
  for (size_t i = 0; i < all.size(); i++) all[i] = static_cast<uint8_t>(0xF0 + i % 16);
  EXPECT_EQ(Hash::Parse(Hash(all).ToString()), Hash(all));
}

TEST(HashText, MalformedTextsDoNotParse) {
  const std::string digits = Hash::FromData("x").ToString().substr(5);
  std::string upper = digits;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  // A valid text is 45 characters. Some cases miss that length; others keep it and fail on the
  // prefix or on a single digit, such as the g or the NUL byte.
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
    EXPECT_FALSE(Hash::MaybeParse(s)) << Quote(s);
  }
}

TEST(HashText, ParseOfMalformedTextRaisesWithTheInput) {
  // Right in length and prefix, so the upper-case digits alone cause the refusal.
  const std::string bad = "sha1-" + std::string(40, 'A');
  try {
    Hash::Parse(bad);
    FAIL() << "no failure";
  } catch (const InvalidArgumentError& e) {
    EXPECT_EQ(e.Message(), "Cound not parse Hash: " + bad);
  }
}

TEST(HashOrder, ComparesBytesAsUnsignedFromTheFirst) {
  // Each pair differs in one byte; the positions cover each word of the
  // comparison.
  for (size_t i : {0, 7, 8, 15, 16, 19}) {
    // As signed bytes 0xFF would be -1 and sort before 0x01.
    Hash lo = WithByte(i, 0x01), hi = WithByte(i, 0xFF);
    EXPECT_TRUE(lo.Less(hi)) << i;
    EXPECT_FALSE(hi.Less(lo)) << i;
    EXPECT_TRUE(hi.Greater(lo)) << i;
    EXPECT_TRUE(kEmptyHash.Less(lo)) << i;
  }
  // An earlier byte decides over every later one.
  Sha1Digest d;
  // 00 followed by nineteen FF must sort before 01 followed by zeros. Words loaded in
  // little-endian order would compare FFFFFFFFFFFFFF00 with 1 and get it backwards.
  d.fill(0xFF);
  d[0] = 0x00;
  EXPECT_TRUE(Hash(d).Less(WithByte(0, 0x01)));
  Hash h = Hash::FromData("same");
  EXPECT_FALSE(h.Less(h));
  EXPECT_FALSE(h.Greater(h));
}

TEST(HashValue, WorksAsAnUnorderedKeyAndCopiesItsDigest) {
  std::unordered_set<Hash> set{Hash::FromData("a"), Hash::FromData("b"), Hash::FromData("a")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.count(Hash::FromData("b")));
  Hash h = Hash::FromData("a");
  EXPECT_EQ(Hash::FromDigest(h.data()), h);
}

}  // namespace
}  // namespace tarn
