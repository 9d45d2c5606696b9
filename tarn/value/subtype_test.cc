/*
 * Checks the subtype relation with a table of type pairs, then cycle types, recursive structs and
 * the raising form on their own. The table covers each rule from both sides, with a pair that fits
 * and a pair that does not, and direction matters: a struct with more fields fits one with fewer,
 * not the reverse.
 */
#include "tarn/value/subtype.h"

#include <gtest/gtest.h>

#include "tarn/testing/test_support.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::Raises;

TEST(Subtype, RelationTable) {
  const Type* n = NumberType();
  const Type* s = StringType();
  const Type* b = BoolType();
  const Type* v = ValueType();
  const Type* ns = MakeUnionType({n, s});
  const Type* nb = MakeUnionType({n, b});
  // Only the required union is taken apart. nsb refuses ns although it has both members, because
  // no single member of nsb accepts the whole union ns; a union with Value as a member does accept
  // it.
  const Type* nsb = MakeUnionType({n, s, b});
  const Type* empty = MakeUnionType({});
  const Type* sa = MakeStructType("S", {"a"}, {n});
  const Type* sab = MakeStructType("S", {"a", "b"}, {n, s});
  const Type* tab = MakeStructType("T", {"a", "b"}, {n, s});
  const Type* anon_a = MakeStructType("", {"a"}, {n});
  // Leaves out b, so matching it against abc has to skip a field in the middle.
  const Type* ac = MakeStructType("", {"a", "c"}, {n, b});
  const Type* abc = MakeStructType("X", {"a", "b", "c"}, {n, s, b});
  const Type* ab_only = MakeStructType("X", {"a", "b"}, {n, s});
  struct Case {
    const Type* required;
    const Type* concrete;
    bool want;
  } cases[] = {
      {n, n, true},
      {n, s, false},
      {v, n, true},
      {v, MakeListType(s), true},
      {v, sab, true},
      {ns, s, true},
      {ns, b, false},
      {ns, ns, true},
      {ns, nb, false},
      {nsb, ns, false},
      {MakeUnionType({v, s}), ns, true},
      {empty, n, false},
      {MakeListType(n), MakeListType(empty), true},
      {MakeListType(n), MakeListType(v), false},
      {MakeListType(v), MakeListType(n), true},
      {MakeListType(n), MakeSetType(n), false},
      {MakeRefType(v), MakeRefType(MakeListType(n)), true},
      {MakeMapType(s, v), MakeMapType(s, n), true},
      {MakeMapType(s, v), MakeMapType(n, n), false},
      {MakeMapType(s, n), MakeMapType(empty, empty), true},
      {sa, sab, true},
      {sa, tab, false},
      {anon_a, sab, true},
      {anon_a, tab, true},
      {ac, abc, true},
      {ac, ab_only, false},
      {sab, sa, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSubtype(c.required, c.concrete), c.want)
        << c.required->Describe() << " <- " << c.concrete->Describe();
  }
  // IsSubtype would say no here, as the kinds Number and Union differ; the empty union is accepted
  // by the compound form.
  EXPECT_TRUE(CompoundSubtype(n, empty));
  EXPECT_FALSE(CompoundSubtype(n, s));
}

TEST(Subtype, CycleTypesAreEqualByTheirSharedHash) {
  // Bare cycle types all share the hash of an empty serialization, so two
  // of them are equal at the first step; a cycle against a struct is not.
  EXPECT_TRUE(IsSubtype(MakeCycleType(0), MakeCycleType(1)));
  const Type* t = MakeStructType("C", {}, {});
  EXPECT_FALSE(IsSubtype(t, MakeCycleType(0)));
}

TEST(Subtype, RecursiveStructTypesAreComparedWithoutEndlessDescent) {
  const Type* node =
      MakeStructType("Node", {"children", "value"}, {MakeListType(MakeCycleType(0)), NumberType()});
  const Type* wider = MakeStructType("Node", {"children", "extra", "value"},
                                     {MakeListType(MakeCycleType(0)), StringType(), NumberType()});
  // Comparing the children lists leads back to the pair (node, wider), which is taken to fit; then
  // extra is skipped and value matches.
  EXPECT_TRUE(IsSubtype(node, wider));
  // The search for extra runs past value to the end of node's fields, so the pair fails.
  EXPECT_FALSE(IsSubtype(wider, node));
}

TEST(Subtype, AssertSubtypeRaisesInvalidType) {
  EXPECT_NO_THROW(AssertSubtype(NumberType(), Number(3)));
  EXPECT_TRUE(Raises([] { AssertSubtype(StringType(), Number(3)); }, "Invalid type"));
  // A null value gives the same message as a value of the wrong type.
  EXPECT_TRUE(Raises([] { AssertSubtype(StringType(), Value()); }, "Invalid type"));
}

}  // namespace
}  // namespace tarn
