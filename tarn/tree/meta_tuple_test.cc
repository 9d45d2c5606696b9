#include "tarn/tree/meta_tuple.h"

#include <gtest/gtest.h>

#include "tarn/base/failure.h"
#include "tarn/testing/sequence_test_helpers.h"

namespace tarn {
namespace {

Hash hashStartingWith(uint8_t b) {
  Sha1Digest d{};
  d[0] = b;
  d[19] = 1;
  return Hash(d);
}

TEST(OrderedKey, PrimitivesAreByValueOtherKindsByHash) {
  for (const Value& v : {Value(Bool(false)), Value(Number(3)), Value(String("s"))}) {
    orderedKey k = newOrderedKey(v);
    EXPECT_TRUE(k.isOrderedByValue);
    EXPECT_TRUE(k.h.IsEmpty());
    EXPECT_TRUE(k.v.Equals(v));
  }
  List list = newList(newListLeafSequence(nullptr, {Number(1)}));
  for (const Value& v : {Value(list), Value(NewRef(Number(1)))}) {
    orderedKey k = newOrderedKey(v);
    EXPECT_FALSE(k.isOrderedByValue);
    EXPECT_EQ(k.h, v.Hash());
  }
  EXPECT_TRUE(newOrderedKey(Value()).isEmptyKey());
  EXPECT_TRUE(emptyKey.isEmptyKey());
  EXPECT_FALSE(orderedKeyFromInt(0).isEmptyKey());
}

TEST(OrderedKey, ByValueKeysSortBeforeByHashKeys) {
  orderedKey five = orderedKeyFromInt(5);
  orderedKey list = newOrderedKey(newList(newListLeafSequence(nullptr, {})));
  EXPECT_TRUE(five.Less(list));
  EXPECT_FALSE(list.Less(five));
  EXPECT_TRUE(orderedKeyFromInt(4).Less(five));
  EXPECT_FALSE(five.Less(five));
  EXPECT_TRUE(newOrderedKey(Number(1e9)).Less(newOrderedKey(String(""))));
}

TEST(OrderedKey, ByHashKeysFollowTheHashByteOrder) {
  orderedKey lo = orderedKeyFromHash(hashStartingWith(0x00));
  orderedKey hi = orderedKeyFromHash(hashStartingWith(0xff));
  EXPECT_TRUE(lo.Less(hi));
  EXPECT_FALSE(hi.Less(lo));
  EXPECT_FALSE(lo.Less(lo));
  Ref a = NewRef(Number(1)), b = NewRef(Number(2));
  EXPECT_EQ(newOrderedKey(a).Less(newOrderedKey(b)), a.Hash().Less(b.Hash()));
}

TEST(OrderedKey, ComparingByHashAgainstAnEmptyHashRaises) {
  orderedKey zero = orderedKeyFromHash(Hash());
  orderedKey some = orderedKeyFromHash(hashStartingWith(1));
  EXPECT_THROW(zero.Less(some), CheckFailure);
  EXPECT_THROW(some.Less(zero), CheckFailure);
  EXPECT_THROW(valueKeyLess(NewRef(Number(1)), zero), CheckFailure);
  // A by-value key never looks at hashes.
  EXPECT_TRUE(orderedKeyFromInt(1).Less(zero));
}

TEST(OrderedKey, ValueKeyLessAgreesWithMakingTheKey) {
  ValueSlice vs{Bool(true), Number(-1), Number(2), String("a"), String("b"), NewRef(Number(1)),
                NewRef(String("x")), newList(newListLeafSequence(nullptr, {Number(1)}))};
  for (const Value& a : vs) {
    for (const Value& b : vs) {
      EXPECT_EQ(valueKeyLess(a, newOrderedKey(b)), newOrderedKey(a).Less(newOrderedKey(b)));
    }
  }
}

TEST(OrderedKey, Uint64ValueNeedsANonNegativeNumber) {
  EXPECT_EQ(orderedKeyFromUint64(12).uint64Value(), 12u);
  EXPECT_EQ(newOrderedKey(Number(7.9)).uint64Value(), 7u);
  EXPECT_EQ(orderedKeyFromUint64(uint64_t{1} << 53).uint64Value(), uint64_t{1} << 53);
  EXPECT_THROW(newOrderedKey(String("3")).uint64Value(), CheckFailure);
  EXPECT_THROW(emptyKey.uint64Value(), CheckFailure);
  EXPECT_THROW(orderedKeyFromInt(-1).uint64Value(), CheckFailure);
  EXPECT_THROW(newOrderedKey(Number(1e30)).uint64Value(), CheckFailure);
}

TEST(MetaTuple, NullRefIsRefusedAndSumsAndLastWork) {
  EXPECT_THROW(newMetaTuple(Ref(), orderedKeyFromInt(1), 1, Value()), CheckFailure);
  Ref r = NewRef(Number(1));
  metaSequenceData ts{newMetaTuple(r, orderedKeyFromInt(3), 3, Value()),
                      newMetaTuple(r, orderedKeyFromInt(4), 4, Value())};
  EXPECT_EQ(orderedKeyFromSum(ts).uint64Value(), 7u);
  EXPECT_EQ(lastTuple(ts).numLeaves, 4u);
  EXPECT_THROW(lastTuple(metaSequenceData{}), CheckFailure);
}

}  // namespace
}  // namespace tarn
