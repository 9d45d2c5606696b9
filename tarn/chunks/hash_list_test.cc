/*
 * Writes hash lists to a string, checks their bytes, and reads them back from memory. The first
 * test pins the layout and shows that reading stops exactly at the end of the list. The second
 * cuts a two-hash list at chosen lengths and checks that the error says how far the reader got.
 */
#include "tarn/chunks/hash_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/chunks/memory_byte_reader.h"
#include "tarn/chunks/string_byte_writer.h"
#include "tarn/testing/test_support.h"

namespace tarn {
namespace {

using testutil::Hex;

std::string ListOf(const std::vector<Hash>& hs) {
  StringByteWriter w;
  SerializeHashes(w, hs);
  return w.Release();
}

TEST(HashList, CountIsBigEndianAndHashesKeepTheirOrder) {
  const Hash a = Hash::FromData("a"), b = Hash::FromData("b");
  const std::string bytes = ListOf({b, a, b});
  ASSERT_EQ(bytes.size(), 4u + 3 * 20);
  EXPECT_EQ(Hex(bytes.substr(0, 4)), "00 00 00 03");
  EXPECT_EQ(bytes.substr(4, 20), std::string(reinterpret_cast<const char*>(b.data()), 20));
  EXPECT_EQ(Hex(ListOf({})), "00 00 00 00");

  // The three lists cover no hashes at all, a repeated hash, and a long run of equal hashes.
  for (const std::vector<Hash>& hs :
       {std::vector<Hash>{}, std::vector<Hash>{b, a, b}, std::vector<Hash>(1000, kEmptyHash)}) {
    // What follows the list is left unread.
    MemoryByteReader r(ListOf(hs) + "rest");
    EXPECT_EQ(DeserializeHashes(r), hs);
    EXPECT_EQ(r.Remaining(), 4u);
  }
  // Bytes 4 to 23 are the first hash in the list, which is b because the list was written as b, a,
  // b.
  MemoryByteReader one(bytes.substr(4, 20));
  EXPECT_EQ(DeserializeHash(one), b);
}

TEST(HashList, ListCutShortIsCorruptData) {
  const std::string two = ListOf({Hash::FromData("a"), Hash::FromData("b")});
  // The cut at 30 bytes leaves 4 of count, 20 of the first hash and 6 of the second, hence "6 of
  // 20" at hash 1.
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"", "hash list: the list ends inside its count (0 of 4 bytes)"},
      {two.substr(0, 3), "hash list: the list ends inside its count (3 of 4 bytes)"},
      {two.substr(0, 4), "hash list: the list ends inside a hash (0 of 20 bytes), at hash 0 of 2"},
      {two.substr(0, 30), "hash list: the list ends inside a hash (6 of 20 bytes), at hash 1 of 2"},
      // A count of 2^32 - 1 with one hash behind it: no room is set aside
      // for the count.
      {"\xFF\xFF\xFF\xFF" + two.substr(4, 20), "at hash 1 of 4294967295"},
  };
  for (const Case& k : cases) {
    MemoryByteReader r(k.bytes);
    try {
      DeserializeHashes(r);
      ADD_FAILURE() << "accepted " << Hex(k.bytes);
    } catch (const CorruptDataError& e) {
      // Matching a substring lets the last case name only the end of its message.
      EXPECT_NE(e.Message().find(k.message), std::string::npos) << e.Message();
    }
  }
}

}  // namespace
}  // namespace tarn
