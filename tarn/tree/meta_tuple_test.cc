/*
 * Pins down the sort keys of ordered trees: how a key is made from a value, a hash or an integer,
 * how two keys compare, and when a key converts back to an unsigned number. The cases share one
 * rule: bools, numbers and strings compare by value and sort before the other kinds, which compare
 * by hash. The last case turns to the tuples that carry such keys.
 */
#include "tarn/tree/meta_tuple.h"

#include <gtest/gtest.h>

#include "tarn/base/error.h"
#include "tarn/testing/sequence_test_helpers.h"

namespace tarn {
namespace {

// Setting the last byte keeps the digest from being all zeros when b is 0, as it is for the low
// key in the hash order test.
Hash HashStartingWith(uint8_t b) {
  Sha1Digest d{};
  d[0] = b;
  d[19] = 1;
  return Hash(d);
}

TEST(OrderedKey, PrimitivesAreByValueOtherKindsByHash) {
  for (const Value& v : {Value(Bool(false)), Value(Number(3)), Value(String("s"))}) {
    OrderedKey k = NewOrderedKey(v);
    EXPECT_TRUE(k.is_ordered_by_value);
    EXPECT_TRUE(k.h.IsEmpty());
    EXPECT_TRUE(k.v.Equals(v));
  }
  List list = NewList(NewListLeafSequence(nullptr, {Number(1)}));
  for (const Value& v : {Value(list), Value(NewRef(Number(1)))}) {
    OrderedKey k = NewOrderedKey(v);
    EXPECT_FALSE(k.is_ordered_by_value);
    EXPECT_EQ(k.h, v.Hash());
  }
  EXPECT_TRUE(NewOrderedKey(Value()).IsEmptyKey());
  EXPECT_TRUE(kEmptyKey.IsEmptyKey());
  EXPECT_FALSE(OrderedKeyFromInt(0).IsEmptyKey());
}

TEST(OrderedKey, ByValueKeysSortBeforeByHashKeys) {
  OrderedKey five = OrderedKeyFromInt(5);
  OrderedKey list = NewOrderedKey(NewList(NewListLeafSequence(nullptr, {})));
  EXPECT_TRUE(five.Less(list));
  EXPECT_FALSE(list.Less(five));
  EXPECT_TRUE(OrderedKeyFromInt(4).Less(five));
  EXPECT_FALSE(five.Less(five));
  // Between by-value keys of different kinds the kind decides, so even a large number sorts before
  // a string.
  EXPECT_TRUE(NewOrderedKey(Number(1e9)).Less(NewOrderedKey(String(""))));
}

TEST(OrderedKey, ByHashKeysFollowTheHashByteOrder) {
  OrderedKey lo = OrderedKeyFromHash(HashStartingWith(0x00));
  OrderedKey hi = OrderedKeyFromHash(HashStartingWith(0xff));
  EXPECT_TRUE(lo.Less(hi));
  EXPECT_FALSE(hi.Less(lo));
  EXPECT_FALSE(lo.Less(lo));
  Ref a = NewRef(Number(1)), b = NewRef(Number(2));
  // Which ref has the smaller hash is not obvious from 1 and 2, so the expected order is computed
  // from the hashes.
  EXPECT_EQ(NewOrderedKey(a).Less(NewOrderedKey(b)), a.Hash().Less(b.Hash()));
}

TEST(OrderedKey, ComparingByHashAgainstAnEmptyHashRaises) {
  OrderedKey zero = OrderedKeyFromHash(Hash());
  OrderedKey some = OrderedKeyFromHash(HashStartingWith(1));
  EXPECT_THROW(zero.Less(some), InvariantError);
  EXPECT_THROW(some.Less(zero), InvariantError);
  EXPECT_THROW(ValueKeyLess(NewRef(Number(1)), zero), InvariantError);
  // A by-value key never looks at hashes.
  EXPECT_TRUE(OrderedKeyFromInt(1).Less(zero));
}

TEST(OrderedKey, ValueKeyLessAgreesWithMakingTheKey) {
  // The eight values mix by-value and by-hash kinds, and the loops try all 64 ordered pairs,
  // including each value against itself, where both sides must answer false.
  std::vector<Value> vs{Bool(true),          Number(-1),
                        Number(2),           String("a"),
                        String("b"),         NewRef(Number(1)),
                        NewRef(String("x")), NewList(NewListLeafSequence(nullptr, {Number(1)}))};
  for (const Value& a : vs) {
    for (const Value& b : vs) {
      EXPECT_EQ(ValueKeyLess(a, NewOrderedKey(b)), NewOrderedKey(a).Less(NewOrderedKey(b)));
    }
  }
}

TEST(OrderedKey, Uint64ValueNeedsANonNegativeNumber) {
  EXPECT_EQ(OrderedKeyFromUint64(12).Uint64Value(), 12u);
  // The fraction is cut off, not rounded: 7.9 gives 7.
  EXPECT_EQ(NewOrderedKey(Number(7.9)).Uint64Value(), 7u);
  // Up to 2^53 a double holds every integer exactly, so the round trip loses nothing.
  EXPECT_EQ(OrderedKeyFromUint64(uint64_t{1} << 53).Uint64Value(), uint64_t{1} << 53);
  EXPECT_THROW(NewOrderedKey(String("3")).Uint64Value(), InvariantError);
  EXPECT_THROW(kEmptyKey.Uint64Value(), InvariantError);
  EXPECT_THROW(OrderedKeyFromInt(-1).Uint64Value(), InvariantError);
  // 1e30 is far above the largest uint64_t, about 1.8e19, so it raises instead of being cast.
  EXPECT_THROW(NewOrderedKey(Number(1e30)).Uint64Value(), InvariantError);
}

TEST(MetaTuple, NullRefIsRefusedAndSumsAndLastWork) {
  EXPECT_THROW(NewMetaTuple(Ref(), OrderedKeyFromInt(1), 1, Value()), InvariantError);
  Ref r = NewRef(Number(1));
  MetaSequenceData ts{NewMetaTuple(r, OrderedKeyFromInt(3), 3, Value()),
                      NewMetaTuple(r, OrderedKeyFromInt(4), 4, Value())};
  // The keys 3 and 4 add up to 7; the leaf counts play no part in this sum.
  EXPECT_EQ(OrderedKeyFromSum(ts).Uint64Value(), 7u);
  EXPECT_EQ(LastTuple(ts).num_leaves, 4u);
  EXPECT_THROW(LastTuple(MetaSequenceData{}), InvariantError);
}

}  // namespace
}  // namespace tarn
