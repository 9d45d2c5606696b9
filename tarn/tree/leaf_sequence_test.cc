/*
 * Pins down what the four leaf kinds promise to the code above them: the type derived from their
 * items, the refs they report, access by index or by key, and item comparison. Leaves are built
 * directly with a null reader, so no store is involved. Misuse, such as a bad index, a missing
 * capability or another leaf kind, is expected to raise InvariantError. The last cases cover map
 * entry equality and the accessors of the item variant.
 */
#include <gtest/gtest.h>

#include "tarn/base/error.h"
#include "tarn/testing/sequence_test_helpers.h"
#include "tarn/tree/blob_leaf_sequence.h"
#include "tarn/tree/list_leaf_sequence.h"
#include "tarn/tree/map_leaf_sequence.h"
#include "tarn/tree/set_leaf_sequence.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::Numbers;

TEST(LeafSequences, ListLeafTypeIsListOfTheUnionOfItsValueTypes) {
  auto leaf = NewListLeafSequence(nullptr, {Number(1), String("a"), Number(2)});
  // Two of the three values are Numbers, yet the type equals the union of just Number and String:
  // repeats do not change it. Comparing pointers works because equal types share one object.
  EXPECT_EQ(leaf->Type(), MakeListType(MakeUnionType({NumberType(), StringType()})));
  EXPECT_EQ(leaf->SeqLen(), 3);
  EXPECT_EQ(leaf->NumLeaves(), 3u);
  // In a list leaf an item is a single leaf item, so its offset is its own index.
  EXPECT_EQ(leaf->GetOffset(2), 2u);
  EXPECT_TRUE(ItemValue(leaf->GetItem(1)).Equals(String("a")));
  EXPECT_TRUE(leaf->IsIndexed());
  EXPECT_FALSE(leaf->IsOrdered());
  EXPECT_FALSE(leaf->IsMeta());
}

TEST(LeafSequences, EmptyListLeafHasNoItemsNoChunksAndTheEmptyUnionType) {
  auto leaf = NewListLeafSequence(nullptr, {});
  EXPECT_EQ(leaf->SeqLen(), 0);
  EXPECT_EQ(leaf->NumLeaves(), 0u);
  EXPECT_TRUE(leaf->Chunks().empty());
  // With no values the element type is the union of nothing, so an empty leaf still has a proper
  // List type.
  EXPECT_EQ(leaf->Type(), MakeListType(MakeUnionType({})));
}

TEST(LeafSequences, SetAndMapLeafTypes) {
  auto set = NewSetLeafSequence(nullptr, {Bool(true), Number(1)});
  EXPECT_EQ(set->Type(), MakeSetType(MakeUnionType({BoolType(), NumberType()})));
  auto map = NewMapLeafSequence(nullptr, {{Number(1), String("x")}, {String("k"), String("y")}});
  // Keys and values get separate unions. Both values are Strings, and a union of one type is that
  // type itself.
  EXPECT_EQ(map->Type(), MakeMapType(MakeUnionType({NumberType(), StringType()}), StringType()));
  EXPECT_EQ(map->Len(), 2u);
  EXPECT_FALSE(map->Empty());
}

TEST(LeafSequences, ChunksListRefsInItemOrderWithMapKeysBeforeValues) {
  Ref r1 = NewRef(Number(1)), r2 = NewRef(Number(2)), r3 = NewRef(Number(3));
  // Numbers sort before refs, so the entry keyed by r2 comes last.
  auto map = NewMapLeafSequence(nullptr, {{Number(1), r1}, {r2, r3}});
  std::vector<Ref> chunks = map->Chunks();
  // Four keys and values hold three refs, as Number(1) adds none. The order is r1 from the first
  // entry, then r2 as key and r3 as value of the second.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].TargetHash(), r1.TargetHash());
  EXPECT_EQ(chunks[1].TargetHash(), r2.TargetHash());
  EXPECT_EQ(chunks[2].TargetHash(), r3.TargetHash());

  auto list = NewListLeafSequence(nullptr, {r3, Number(5), r1});
  chunks = list->Chunks();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].TargetHash(), r3.TargetHash());
  EXPECT_EQ(chunks[1].TargetHash(), r1.TargetHash());
}

TEST(LeafSequences, BlobLeafHasNoChunksAndBlobType) {
  auto blob = NewBlobLeafSequence(nullptr, {0x07, 0x00, 0xff});
  EXPECT_TRUE(blob->Chunks().empty());
  EXPECT_EQ(blob->Type(), BlobType());
  EXPECT_EQ(ItemByte(blob->GetItem(2)), 0xff);
  EXPECT_EQ(blob->GetOffset(1), 1u);
  // A blob's type does not depend on its bytes, so an empty leaf has the same one.
  EXPECT_EQ(NewBlobLeafSequence(nullptr, {})->Type(), BlobType());
}

TEST(LeafSequences, OutOfRangeIndicesAndMissingCapabilitiesRaise) {
  auto list = NewListLeafSequence(nullptr, Numbers(0, 3));
  auto set = NewSetLeafSequence(nullptr, Numbers(0, 3));
  EXPECT_THROW(list->GetItem(-1), InvariantError);
  // The leaf holds 3 items, so 3 is the first index past the end.
  EXPECT_THROW(list->GetItem(3), InvariantError);
  EXPECT_THROW(list->GetOffset(3), InvariantError);
  EXPECT_THROW(set->GetKey(3), InvariantError);
  // Lists are reached by index and sets by key. Asking either for the other raises even though
  // index 0 exists.
  EXPECT_THROW(list->GetKey(0), InvariantError);
  EXPECT_THROW(set->GetOffset(0), InvariantError);
  // A leaf has no children, and this call answers null instead of raising.
  EXPECT_EQ(list->GetChildSequence(0), nullptr);
}

TEST(LeafSequences, CompareFnComparesItemsOfTheSameKindOnly) {
  auto a = NewListLeafSequence(nullptr, {Number(1), String("x")});
  auto b = NewListLeafSequence(nullptr, {String("x"), Number(1)});
  // The first index passed to eq belongs to a and the second to b, so eq(0, 1) compares the two
  // Number(1) items.
  CompareFn eq = a->GetCompareFn(b);
  EXPECT_TRUE(eq(0, 1));
  EXPECT_TRUE(eq(1, 0));
  EXPECT_FALSE(eq(0, 0));
  // Both sides are range-checked: 2 is past the end of a, and -1 is below the start of b.
  EXPECT_THROW(eq(2, 0), InvariantError);
  EXPECT_THROW(eq(0, -1), InvariantError);

  auto set = NewSetLeafSequence(nullptr, {Number(1)});
  // Another leaf kind or a null sequence is refused when the function is made, before any items
  // are compared.
  EXPECT_THROW(a->GetCompareFn(set), InvariantError);
  EXPECT_THROW(a->GetCompareFn(nullptr), InvariantError);

  auto m1 = NewMapLeafSequence(nullptr, {{Number(1), String("x")}});
  // The key is repeated on purpose, so that only the value tells the two entries apart. Building
  // the leaf does not raise for it.
  auto m2 = NewMapLeafSequence(nullptr, {{Number(1), String("y")}, {Number(1), String("x")}});
  CompareFn meq = m1->GetCompareFn(m2);
  EXPECT_FALSE(meq(0, 0));  // same key, other value
  EXPECT_TRUE(meq(0, 1));

  auto b1 = NewBlobLeafSequence(nullptr, {1, 2});
  auto b2 = NewBlobLeafSequence(nullptr, {2});
  // Item 1 of b1 and item 0 of b2 are both the byte 2, so position plays no part in equality.
  EXPECT_TRUE(b1->GetCompareFn(b2)(1, 0));
  EXPECT_FALSE(b1->GetCompareFn(b2)(0, 0));
}

TEST(LeafSequences, CompareFnKeepsBothSequencesAlive) {
  CompareFn eq;
  {
    auto a = NewListLeafSequence(nullptr, {String("kept")});
    auto b = NewListLeafSequence(nullptr, {String("kept")});
    eq = a->GetCompareFn(b);
  }
  // Both leaves are out of scope here, so eq has to own them. Holding plain references would leave
  // it reading freed items.
  EXPECT_TRUE(eq(0, 0));
}

TEST(LeafSequences, SetAndMapKeysComeFromElementsAndEntryKeys) {
  auto set = NewSetLeafSequence(nullptr, {Number(1), String("s")});
  // A String key is ordered by its content, not by its hash, and the key carries the element
  // itself.
  EXPECT_TRUE(set->GetKey(1).is_ordered_by_value);
  EXPECT_TRUE(set->GetKey(1).v.Equals(String("s")));
  auto map = NewMapLeafSequence(nullptr, {{Number(4), String("v")}});
  EXPECT_TRUE(map->GetKey(0).v.Equals(Number(4)));
}

TEST(LeafSequences, KnownTypeConstructorsCheckTheKind) {
  const Type* lt = MakeListType(NumberType());
  // The given type is used as it stands, so the very same pointer comes back.
  EXPECT_EQ(NewListLeafSequenceWithType(nullptr, Numbers(0, 2), lt)->Type(), lt);
  EXPECT_THROW(NewSetLeafSequenceWithType(nullptr, Numbers(0, 2), lt), InvariantError);
  // A missing type raises even for a leaf with no entries.
  EXPECT_THROW(NewMapLeafSequenceWithType(nullptr, {}, nullptr), InvariantError);
}

TEST(LeafSequences, MapEntriesEqual) {
  std::vector<MapEntry> a{{Number(1), String("a")}};
  std::vector<MapEntry> b{{Number(1), String("a")}, {Number(2), String("b")}};
  // a is a prefix of b, so a comparison that stopped at the shorter length would wrongly find them
  // equal.
  EXPECT_FALSE(MapEntriesEqual(a, b));
  EXPECT_TRUE(MapEntriesEqual(std::vector<MapEntry>{}, std::vector<MapEntry>{}));
  EXPECT_TRUE(MapEntriesEqual(a, std::vector<MapEntry>{{Number(1), String("a")}}));
  EXPECT_FALSE(MapEntriesEqual(a, std::vector<MapEntry>{{Number(1), String("b")}}));
}

TEST(SequenceItem, AccessorsRaiseForAnotherAlternative) {
  // The variant holds a Value here, so the accessors for entry, tuple and byte must each raise.
  SequenceItem v = Value(Number(1));
  EXPECT_THROW(ItemEntry(v), InvariantError);
  EXPECT_THROW(ItemTuple(v), InvariantError);
  EXPECT_THROW(ItemByte(v), InvariantError);
  EXPECT_FALSE(IsNullItem(v));
  EXPECT_TRUE(IsNullItem(SequenceItem(Value())));
  // A default MapEntry counts as null, while a zero byte is a real item: a blob may contain zeros.
  EXPECT_TRUE(IsNullItem(SequenceItem(MapEntry{})));
  EXPECT_FALSE(IsNullItem(SequenceItem(uint8_t{0})));
}

}  // namespace
}  // namespace tarn
