/*
 * Exercises the leaves through their constructor functions, each time with a null value reader, so
 * nothing here touches storage. The tests cover derived types, index bounds, the order of refs,
 * comparison across two leaves and keys. The last ones turn to entry slice equality and to the
 * accessors of a sequence item.
 */
#include "tarn/tree/leaf_sequences.h"

#include <gtest/gtest.h>

#include "tarn/base/failure.h"
#include "tarn/testing/sequence_test_helpers.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::numbers;

TEST(LeafSequences, ListLeafTypeIsListOfTheUnionOfItsValueTypes) {
  auto leaf = newListLeafSequence(nullptr, {Number(1), String("a"), Number(2)});
  // Three values but two types. The comparison is between type pointers, so it also requires that
  // equal types be one shared object.
  EXPECT_EQ(leaf->Type(), MakeListType(MakeUnionType({NumberType(), StringType()})));
  EXPECT_EQ(leaf->seqLen(), 3);
  EXPECT_EQ(leaf->numLeaves(), 3u);
  EXPECT_EQ(leaf->getOffset(2), 2u);
  EXPECT_TRUE(itemValue(leaf->getItem(1)).Equals(String("a")));
  // A list leaf is found by position, not by key, hence indexed and not ordered.
  EXPECT_TRUE(leaf->isIndexed());
  EXPECT_FALSE(leaf->isOrdered());
  EXPECT_FALSE(leaf->isMeta());
}

TEST(LeafSequences, EmptyListLeafHasNoItemsNoChunksAndTheEmptyUnionType) {
  auto leaf = newListLeafSequence(nullptr, {});
  EXPECT_EQ(leaf->seqLen(), 0);
  EXPECT_EQ(leaf->numLeaves(), 0u);
  EXPECT_TRUE(leaf->Chunks().empty());
  // Even with no values to look at, the leaf has a full type: a list of the empty union.
  EXPECT_EQ(leaf->Type(), MakeListType(MakeUnionType({})));
}

TEST(LeafSequences, SetAndMapLeafTypes) {
  auto set = newSetLeafSequence(nullptr, {Bool(true), Number(1)});
  EXPECT_EQ(set->Type(), MakeSetType(MakeUnionType({BoolType(), NumberType()})));
  auto map = newMapLeafSequence(nullptr, {{Number(1), String("x")}, {String("k"), String("y")}});
  // Both values are strings, so the value side is plain StringType: a union of one type is that
  // type.
  EXPECT_EQ(map->Type(), MakeMapType(MakeUnionType({NumberType(), StringType()}), StringType()));
  EXPECT_EQ(map->Len(), 2u);
  EXPECT_FALSE(map->Empty());
}

TEST(LeafSequences, ChunksListRefsInItemOrderWithMapKeysBeforeValues) {
  Ref r1 = NewRef(Number(1)), r2 = NewRef(Number(2)), r3 = NewRef(Number(3));
  // Numbers sort before refs, so the entry keyed by r2 comes last.
  auto map = newMapLeafSequence(nullptr, {{Number(1), r1}, {r2, r3}});
  // r1 is the value of the first entry, r2 the key and r3 the value of the second, which gives r1,
  // r2, r3.
  RefSlice chunks = map->Chunks();
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].TargetHash(), r1.TargetHash());
  EXPECT_EQ(chunks[1].TargetHash(), r2.TargetHash());
  EXPECT_EQ(chunks[2].TargetHash(), r3.TargetHash());

  // Refs follow position, not any sort order, and Number(5) between them adds nothing.
  auto list = newListLeafSequence(nullptr, {r3, Number(5), r1});
  chunks = list->Chunks();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].TargetHash(), r3.TargetHash());
  EXPECT_EQ(chunks[1].TargetHash(), r1.TargetHash());
}

TEST(LeafSequences, BlobLeafHasNoChunksAndBlobType) {
  // The zero in the middle must not end the data, and 0xff must come back unsigned.
  auto blob = newBlobLeafSequence(nullptr, {0x07, 0x00, 0xff});
  EXPECT_TRUE(blob->Chunks().empty());
  EXPECT_EQ(blob->Type(), BlobType());
  EXPECT_EQ(itemByte(blob->getItem(2)), 0xff);
  EXPECT_EQ(blob->getOffset(1), 1u);
  EXPECT_EQ(newBlobLeafSequence(nullptr, {})->Type(), BlobType());
}

TEST(LeafSequences, OutOfRangeIndicesAndMissingCapabilitiesRaise) {
  auto list = newListLeafSequence(nullptr, numbers(0, 3));
  auto set = newSetLeafSequence(nullptr, numbers(0, 3));
  // Both ends of the range are tried: -1 just below it and 3 just past the last item.
  EXPECT_THROW(list->getItem(-1), CheckFailure);
  EXPECT_THROW(list->getItem(3), CheckFailure);
  EXPECT_THROW(list->getOffset(3), CheckFailure);
  EXPECT_THROW(set->getKey(3), CheckFailure);
  // Index 0 is in range, so these two fail for lack of the capability: a list leaf has no keys and
  // a set leaf no offsets.
  EXPECT_THROW(list->getKey(0), CheckFailure);
  EXPECT_THROW(set->getOffset(0), CheckFailure);
  // Asking a leaf for a child gives null and does not raise.
  EXPECT_EQ(list->getChildSequence(0), nullptr);
}

TEST(LeafSequences, CompareFnComparesItemsOfTheSameKindOnly) {
  auto a = newListLeafSequence(nullptr, {Number(1), String("x")});
  auto b = newListLeafSequence(nullptr, {String("x"), Number(1)});
  compareFn eq = a->getCompareFn(b);
  // The first index belongs to a and the second to b: a[0] and b[1] are both 1, while a[0] and
  // b[0] are 1 and "x".
  EXPECT_TRUE(eq(0, 1));
  EXPECT_TRUE(eq(1, 0));
  EXPECT_FALSE(eq(0, 0));
  EXPECT_THROW(eq(2, 0), CheckFailure);
  EXPECT_THROW(eq(0, -1), CheckFailure);

  auto set = newSetLeafSequence(nullptr, {Number(1)});
  // A leaf of another kind, or null, is refused when the function is requested, before any index
  // is compared.
  EXPECT_THROW(a->getCompareFn(set), CheckFailure);
  EXPECT_THROW(a->getCompareFn(nullptr), CheckFailure);

  auto m1 = newMapLeafSequence(nullptr, {{Number(1), String("x")}});
  // The repeated key is accepted because leaves do not check uniqueness. It lets one key meet both
  // a different and an equal value.
  auto m2 = newMapLeafSequence(nullptr, {{Number(1), String("y")}, {Number(1), String("x")}});
  compareFn meq = m1->getCompareFn(m2);
  EXPECT_FALSE(meq(0, 0));  // same key, other value
  EXPECT_TRUE(meq(0, 1));

  auto b1 = newBlobLeafSequence(nullptr, {1, 2});
  auto b2 = newBlobLeafSequence(nullptr, {2});
  // b1[1] and b2[0] are both 2; b1[0] is 1.
  EXPECT_TRUE(b1->getCompareFn(b2)(1, 0));
  EXPECT_FALSE(b1->getCompareFn(b2)(0, 0));
}

TEST(LeafSequences, CompareFnKeepsBothSequencesAlive) {
  // Declared outside the block so that it outlives a and b. Their pointers are gone at the closing
  // brace, and the call below works only because the function holds both leaves itself.
  compareFn eq;
  {
    auto a = newListLeafSequence(nullptr, {String("kept")});
    auto b = newListLeafSequence(nullptr, {String("kept")});
    eq = a->getCompareFn(b);
  }
  EXPECT_TRUE(eq(0, 0));
}

TEST(LeafSequences, SetAndMapKeysComeFromElementsAndEntryKeys) {
  auto set = newSetLeafSequence(nullptr, {Number(1), String("s")});
  EXPECT_TRUE(set->getKey(1).isOrderedByValue);
  // A set key carries the element itself, whereas the map key below carries only the entry's key,
  // 4, and not "v".
  EXPECT_TRUE(set->getKey(1).v.Equals(String("s")));
  auto map = newMapLeafSequence(nullptr, {{Number(4), String("v")}});
  EXPECT_TRUE(map->getKey(0).v.Equals(Number(4)));
}

TEST(LeafSequences, KnownTypeConstructorsCheckTheKind) {
  const Type* lt = MakeListType(NumberType());
  // The given type is kept as it is, not recomputed from the values.
  EXPECT_EQ(newListLeafSequenceWithType(nullptr, numbers(0, 2), lt)->Type(), lt);
  EXPECT_THROW(newSetLeafSequenceWithType(nullptr, numbers(0, 2), lt), CheckFailure);
  // A missing type raises a check failure and is not dereferenced, even when there are no entries.
  EXPECT_THROW(newMapLeafSequenceWithType(nullptr, {}, nullptr), CheckFailure);
}

TEST(LeafSequences, MapEntrySliceEquals) {
  mapEntrySlice a{{Number(1), String("a")}};
  mapEntrySlice b{{Number(1), String("a")}, {Number(2), String("b")}};
  // a is a prefix of b, so a comparison that stopped at the shorter slice would wrongly call them
  // equal.
  EXPECT_FALSE(mapEntrySliceEquals(a, b));
  EXPECT_TRUE(mapEntrySliceEquals(mapEntrySlice{}, mapEntrySlice{}));
  EXPECT_TRUE(mapEntrySliceEquals(a, mapEntrySlice{{Number(1), String("a")}}));
  EXPECT_FALSE(mapEntrySliceEquals(a, mapEntrySlice{{Number(1), String("b")}}));
}

TEST(SequenceItem, AccessorsRaiseForAnotherAlternative) {
  // The item holds a Value, so asking for an entry, a tuple or a byte must raise.
  sequenceItem v = Value(Number(1));
  EXPECT_THROW(itemEntry(v), CheckFailure);
  EXPECT_THROW(itemTuple(v), CheckFailure);
  EXPECT_THROW(itemByte(v), CheckFailure);
  EXPECT_FALSE(isNullItem(v));
  EXPECT_TRUE(isNullItem(sequenceItem(Value())));
  EXPECT_TRUE(isNullItem(sequenceItem(mapEntry{})));
  // A zero byte is data, unlike the null Value and the default entry above.
  EXPECT_FALSE(isNullItem(sequenceItem(uint8_t{0})));
}

}  // namespace
}  // namespace tarn
