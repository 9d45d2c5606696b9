/*
 * Checks struct values from construction through lookup, replacement and the listing of their
 * refs. Each test makes a type, supplies one value per field in the type's sorted field order, and
 * reads the result back or matches the text of the failure. Type checks compare pointers, so they
 * depend on equal descriptions giving one shared Type object.
 */
#include "tarn/value/struct.h"

#include <gtest/gtest.h>

#include "tarn/testing/test_support.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::Raises;

const Type* AbType() { return MakeStructType("AB", {"a", "b"}, {NumberType(), StringType()}); }

TEST(Struct, EmptyStructHasNoChildrenOrChunks) {
  Struct s = NewStructWithType(MakeStructType("E", {}, {}), {});
  EXPECT_TRUE(s.ChildValues().empty());
  EXPECT_TRUE(s.Chunks().empty());
  EXPECT_EQ(s.Desc().Len(), 0u);
}

TEST(Struct, NewStructWithTypeChecksCountAndFieldTypes) {
  Struct s = NewStructWithType(AbType(), {Number(1), String("x")});
  // AbType() is called afresh here, so the test also needs the second call to return the same
  // pointer.
  EXPECT_EQ(s.Type(), AbType());
  EXPECT_TRUE(Raises(
      [] {
        NewStructWithType(AbType(), {String("x"), Number(1)});
      },
      "Invalid type"));
  EXPECT_TRUE(Raises([] { NewStructWithType(AbType(), {Number(1)}); }, "Should be true"));
  EXPECT_TRUE(Raises([] { NewStructWithType(AbType(), {Number(1), Value()}); }, "Invalid type"));
  // A list type has no struct descriptor, so struct_desc() raises before the values are counted.
  EXPECT_THROW(NewStructWithType(MakeListType(NumberType()), {}), InvariantError);
}

TEST(Struct, GetMaybeGetAndSet) {
  Struct s = NewStructWithType(AbType(), {Number(1), String("x")});
  EXPECT_TRUE(s.Get("a").Equals(Number(1)));
  EXPECT_TRUE(s.Get("b").Equals(String("x")));
  std::optional<Value> v = s.MaybeGet("b");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->Equals(String("x")));
  EXPECT_FALSE(s.MaybeGet("c"));
  EXPECT_TRUE(Raises([&] { s.Get("c"); }, "Struct has no field \"c\""));
  EXPECT_TRUE(Raises([&] { s.Set("c", Number(1)); }, "Struct has no field \"c\""));
  EXPECT_TRUE(Raises([&] { s.Set("a", String("no")); }, "Invalid type"));

  Struct changed = s.Set("a", Number(2));
  EXPECT_TRUE(changed.Get("a").Equals(Number(2)));
  EXPECT_TRUE(s.Get("a").Equals(Number(1))) << "the receiver is unchanged";
  EXPECT_FALSE(changed.Equals(s));
  // Set makes a new node even for an unchanged value, so these two are equal without sharing one.
  Struct same = s.Set("a", Number(1));
  EXPECT_TRUE(same.Equals(s));
  EXPECT_NE(same.hash_slot(), s.hash_slot()) << "a new struct has its own slot";
}

TEST(Struct, ValueFieldAcceptsAnyKindAndKeepsTheDeclaredType) {
  const Type* t = MakeStructType("V", {"v"}, {ValueType()});
  Struct s = NewStructWithType(t, {Number(1)});
  Struct s2 = s.Set("v", String("now a string"));
  // Set passes the receiver's type on, so the field stays declared as Value whatever it holds.
  EXPECT_EQ(s2.Type(), t);
  Struct s3 = s2.Set("v", TypeValue(MakeListType(BoolType())));
  EXPECT_EQ(s3.Type(), t);
}

TEST(Struct, ChunksAreTheFieldRefsInOrder) {
  const Type* t = MakeStructType("R", {"n", "r"}, {NumberType(), MakeRefType(NumberType())});
  Ref r = NewRef(Number(7));
  Struct s = NewStructWithType(t, {Number(1), r});
  std::vector<Ref> c = s.Chunks();
  // The number field contributes no ref, which leaves r alone in the list.
  ASSERT_EQ(c.size(), 1u);
  EXPECT_TRUE(c[0].Equals(r));
}

}  // namespace
}  // namespace tarn
