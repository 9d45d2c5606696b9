/*
 * Checks what type objects report about themselves: ids, encodings, hashes, equality, member types
 * and readable text, along with the rules for names. Compound types come from the public
 * constructors, so they are pinned in the static cache and pointer comparison is enough to
 * identify them. Many failure cases compare the message as well as the fact of raising, so
 * changing an error text can break them. One type is built during static initialisation and looked
 * at again once the tests run.
 */
#include "tarn/value/type.h"

#include <gtest/gtest.h>

#include "tarn/testing/test_support.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::Hex;
using testutil::Raises;
using testutil::Unhex;

// Made while this file's statics are initialised, before main: the shared
// types and the static cache are usable from any initialiser.
const Type* const kMadeBeforeMain = MakeListType(MakeUnionType({NumberType(), StringType()}));

TEST(PrimitiveTypes, UsableFromStaticInitialisers) {
  EXPECT_EQ(Hex(kMadeBeforeMain->Serialization()), "05 0C 02 00 00 00 02 01");
  // The members are given the other way round, yet this must find the object made before main, so
  // both calls have to reach the same cache.
  EXPECT_EQ(kMadeBeforeMain, MakeListType(MakeUnionType({StringType(), NumberType()})));
}

TEST(PrimitiveTypes, HaveTheirKindAsIdAndSingleByteSerialization) {
  struct Case {
    const Type* t;
    TarnKind k;
  } cases[] = {{BoolType(), kBoolKind}, {NumberType(), kNumberKind}, {StringType(), kStringKind},
               {BlobType(), kBlobKind}, {ValueType(), kValueKind},   {TypeType(), kTypeKind}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.t->Kind(), c.k);
    EXPECT_EQ(c.t->Id(), c.k);
    EXPECT_EQ(c.t->Serialization(), std::string(1, static_cast<char>(c.k)));
    EXPECT_EQ(MakePrimitiveType(c.k), c.t);
    EXPECT_FALSE(c.t->HasUnresolvedCycle());
    EXPECT_TRUE(c.t->ChildValues().empty());
  }
  // Kind 5 is List, which exists but needs an element type, so it is refused just like 13.
  EXPECT_TRUE(Raises([] { MakePrimitiveType(kListKind); }, "invalid TarnKind: 5"));
  EXPECT_TRUE(Raises([] { MakePrimitiveType(13); }, "invalid TarnKind: 13"));
}

TEST(PrimitiveTypes, HashIsTheDigestOfTheTypeValueEncoding) {
  // 0A (TypeType) followed by the serialization.
  EXPECT_EQ(NumberType()->Hash(), Hash::FromData(Unhex("0A 01")));
  // TypeType is the type of type values, so its own encoding as a value is 0A twice.
  EXPECT_EQ(TypeType()->Hash(), Hash::FromData(Unhex("0A 0A")));
  // The order unions rely on: String's hash sorts before Number's.
  EXPECT_TRUE(StringType()->Hash() < NumberType()->Hash());
  EXPECT_TRUE(NumberType()->Equals(NumberType()));
  EXPECT_FALSE(NumberType()->Equals(StringType()));
  EXPECT_FALSE(NumberType()->Equals(nullptr));
}

TEST(NameChecks, AcceptLetterThenLettersDigitsUnderscores) {
  // The empty string is a valid struct name, whereas a field name needs at least one character.
  for (const char* ok : {"", "A_1", "a", "Zz9_"}) {
    EXPECT_NO_THROW(VerifyStructName(ok)) << ok;
  }
  // The last name begins with a two-byte UTF-8 letter: only ASCII letters are accepted.
  for (const char* bad : {"_a", "1x", "a b", "a-b", "\xC3\xA9t\xC3\xA9"}) {
    EXPECT_TRUE(
        Raises([&] { VerifyStructName(bad); }, std::string("Invalid struct name: \"") + bad + "\""))
        << bad;
  }
  EXPECT_TRUE(Raises([] { VerifyFieldName(""); }, "Invalid struct field name: \"\""));
  EXPECT_TRUE(Raises([] { VerifyFieldName("9"); }, "Invalid struct field name: \"9\""));
  EXPECT_THROW(VerifyFieldName("x y"), InvalidArgumentError);
}

TEST(NameChecks, FieldNamesMustNotDescend) {
  // Equal neighbours pass, so this check alone does not ensure that names are unique.
  EXPECT_NO_THROW(VerifyFieldNames({"a", "b", "b"}));
  EXPECT_TRUE(Raises([] { VerifyFieldNames({"b", "a"}); }, "Should be true"));
  // Byte order: upper case sorts before lower case.
  EXPECT_NO_THROW(VerifyFieldNames({"B", "a"}));
}

TEST(StructDesc, FindFieldIsAnExactBinarySearch) {
  const Type* t = MakeStructType("", {"a", "c"}, {NumberType(), StringType()});
  const StructDesc& sd = t->struct_desc();
  EXPECT_EQ(sd.FindField("a"), 0);
  EXPECT_EQ(sd.FindField("c"), 1);
  // The missing names fall between the two fields, after the last and before the first, which
  // covers both ends of the search.
  EXPECT_EQ(sd.FindField("b"), -1);
  EXPECT_EQ(sd.FindField("d"), -1);
  EXPECT_EQ(sd.FindField(""), -1);
  EXPECT_EQ(sd.FieldType("c"), StringType());
  // A missing field gives a null type and does not raise, so callers have to test the result.
  EXPECT_EQ(sd.FieldType("b"), nullptr);
  EXPECT_EQ(sd.Len(), 2u);
  std::string seen;
  sd.IterFields(
      [&](const std::string& name, const Type* ft) { seen += name + ":" + ft->Describe() + ";"; });
  EXPECT_EQ(seen, "a:Number;c:String;");
}

TEST(TypeDesc, EqualityPerVariant) {
  const Type* s1 = MakeStructType("S", {"a"}, {NumberType()});
  const Type* s2 = MakeStructType("T", {"a"}, {NumberType()});
  // Struct names are not compared by the descriptors, but they are part of
  // the encoding, so the types differ as values.
  EXPECT_TRUE(DescEquals(s1->Desc(), s2->Desc()));
  EXPECT_FALSE(s1->Equals(s2));

  const Type* list = MakeListType(NumberType());
  const Type* set = MakeSetType(NumberType());
  EXPECT_FALSE(DescEquals(list->Desc(), set->Desc()));
  EXPECT_TRUE(DescEquals(list->Desc(), list->Desc()));

  const Type* u2 = MakeUnionType({NumberType(), StringType()});
  const Type* u3 = MakeUnionType({NumberType(), StringType(), BoolType()});
  EXPECT_FALSE(DescEquals(u2->Desc(), u3->Desc()));

  EXPECT_TRUE(DescEquals(NumberType()->Desc(), NumberType()->Desc()));
  // Two different variants compare as unequal here, but a cycle descriptor on the left raises when
  // the other side is not a cycle, as the last check shows.
  EXPECT_FALSE(DescEquals(NumberType()->Desc(), list->Desc()));

  const Type* c0 = MakeCycleType(0);
  EXPECT_TRUE(DescEquals(c0->Desc(), c0->Desc()));
  EXPECT_FALSE(DescEquals(c0->Desc(), MakeCycleType(1)->Desc()));
  EXPECT_THROW(DescEquals(c0->Desc(), NumberType()->Desc()), InvariantError);
}

TEST(TypeDesc, UnresolvedCyclesAreFoundThroughMembers) {
  const Type* c0 = MakeCycleType(0);
  EXPECT_TRUE(c0->HasUnresolvedCycle());
  EXPECT_TRUE(MakeListType(c0)->HasUnresolvedCycle());
  // The cycle is two levels down, under the map's value, so the search has to go through members
  // of members.
  EXPECT_TRUE(MakeMapType(StringType(), MakeSetType(c0))->HasUnresolvedCycle());
  EXPECT_FALSE(MakeListType(NumberType())->HasUnresolvedCycle());
}

TEST(TypeDesc, VariantAccessorsRaiseForOtherVariants) {
  EXPECT_THROW(NumberType()->Name(), InvariantError);
  EXPECT_THROW(MakeListType(NumberType())->struct_desc(), InvariantError);
  EXPECT_THROW(NumberType()->ElemTypes(), InvariantError);
  EXPECT_EQ(MakeStructType("Named", {}, {})->Name(), "Named");
}

TEST(TypeDesc, ChildValuesAreMemberTypes) {
  const Type* st = MakeStructType("S", {"a", "b"}, {NumberType(), StringType()});
  std::vector<Value> kids = st->ChildValues();
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0].TypeData(), NumberType());
  EXPECT_EQ(kids[1].TypeData(), StringType());
  EXPECT_EQ(kids[1].Type(), TypeType());

  std::vector<Value> map_kids = MakeMapType(StringType(), BoolType())->ChildValues();
  // The key comes first and the value second, the order in which they are also encoded.
  ASSERT_EQ(map_kids.size(), 2u);
  EXPECT_EQ(map_kids[0].TypeData(), StringType());
  EXPECT_EQ(map_kids[1].TypeData(), BoolType());

  // A cycle type raises when asked for its members, unlike a primitive type, which returns an
  // empty list.
  EXPECT_TRUE(Raises([] { MakeCycleType(0)->ChildValues(); },
                     "Unexpected type desc implementation: Type{Desc: CycleDesc{level: 0}"));
}

TEST(TypeDesc, DescribeUsesTheHumanReadableForm) {
  const Type* node =
      MakeStructType("Node", {"children", "value"}, {MakeListType(MakeCycleType(0)), NumberType()});
  // The list element really points back at Node, so printing has to stop there: it writes Cycle<0>
  // and does not enter the struct again.
  EXPECT_EQ(node->Describe(), "struct Node {\n  children: List<Cycle<0>>,\n  value: Number,\n}");
  EXPECT_EQ(MakeUnionType({})->Describe(), "");
  // A type with an unresolved cycle has no serialization but can still be described, which error
  // messages and debugging can rely on.
  EXPECT_EQ(MakeMapType(StringType(), MakeCycleType(2))->Describe(), "Map<String, Cycle<2>>");
  EXPECT_EQ(Hex(MakeListType(NumberType())->Serialization()), "05 01");
}

}  // namespace
}  // namespace tarn
