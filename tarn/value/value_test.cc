/*
 * Pins down the behaviour of values that other code leans on: the order across kinds, equality by
 * datum or by hash, the checks of the typed handles, and how refs get their target, type and
 * height. Most tests build small values in memory and compare them directly; only the last needs a
 * reader, which it supplies as a plain list of hashes and values.
 */
#include "tarn/value/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tarn/codec/encode.h"
#include "tarn/testing/test_support.h"
#include "tarn/value/struct.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::Raises;

const Type* AbType() { return MakeStructType("AB", {"a", "b"}, {NumberType(), StringType()}); }

// Each call makes a new node over the same interned type, so two results with equal fields share
// no node and can be found equal only through their hashes.
Value AbStruct(double a, const char* b) {
  return NewStructWithType(AbType(), {Number(a), String(b)});
}

TEST(ValueOrder, BoolsThenNumbersThenStringsThenTheRestByHash) {
  // Ascending: every earlier entry is Less than every later one (the last
  // group is ordered by hash and only checked against the others).
  std::vector<Value> ordered = {Bool(false),   Bool(true),  Number(-1e300), Number(-1),
                                Number(0),     Number(1),   Number(1e300),  String(""),
                                String("B"),   String("a"), String("ab"),   String("abc"),
                                String("\xff")};
  // Every pair is tried both ways, and each value against itself, so a Less that answers true in
  // both directions fails here too.
  for (size_t i = 0; i < ordered.size(); i++) {
    EXPECT_FALSE(ordered[i].Less(ordered[i])) << i;
    for (size_t j = i + 1; j < ordered.size(); j++) {
      EXPECT_TRUE(ordered[i].Less(ordered[j])) << i << " < " << j;
      EXPECT_FALSE(ordered[j].Less(ordered[i])) << j << " !< " << i;
    }
  }
  // A struct, a ref and two type values: different kinds that share one ordering group, where the
  // kind plays no part and the hash alone decides.
  std::vector<Value> rest = {AbStruct(1, "x"), TypeValue(NumberType()), NewRef(Number(1)),
                             TypeValue(MakeListType(NumberType()))};
  for (const Value& p : ordered) {
    for (const Value& r : rest) {
      EXPECT_TRUE(p.Less(r));
      EXPECT_FALSE(r.Less(p));
    }
  }
  for (const Value& a : rest) {
    for (const Value& b : rest) {
      EXPECT_EQ(a.Less(b), a.Hash() < b.Hash());
    }
  }
}

TEST(ValueOrder, NumbersAgainstNaNAndOtherKinds) {
  Value nan = Number(std::numeric_limits<double>::quiet_NaN());
  for (double d : {-1.0, 0.0, 1.0, std::numeric_limits<double>::infinity()}) {
    // NaN is less than no number and no number is less than it, so Less alone cannot tell it from
    // a tie.
    EXPECT_FALSE(nan.Less(Number(d)));
    EXPECT_FALSE(Number(d).Less(nan));
  }
  EXPECT_FALSE(nan.Equals(nan));
  // Across kinds the datum is not looked at: 1 comes after false and before the empty string.
  EXPECT_FALSE(Number(1).Less(Bool(false)));
  EXPECT_TRUE(Number(1).Less(String("")));
  EXPECT_FALSE(String("x").Less(Number(5)));
  EXPECT_TRUE(Bool(true).Less(AbStruct(0, "")));
}

TEST(ValueEquality, PrimitivesByDatumOthersByHash) {
  EXPECT_TRUE(Number(0).Equals(Number(-0.0)));
  // The two zeros are equal as doubles but differ in their sign bit, which the encoding keeps.
  // Equal numbers may therefore have different hashes, unlike values of the kinds compared by
  // hash.
  EXPECT_NE(Number(0).Hash(), Number(-0.0).Hash());
  EXPECT_FALSE(Bool(true).Equals(Number(1)));
  EXPECT_FALSE(Number(1).Equals(Bool(true)));
  EXPECT_TRUE(String("ab").Equals(String("ab")));
  EXPECT_FALSE(String("ab").Equals(String("abc")));
  EXPECT_FALSE(String("a").Equals(Value()));
  EXPECT_FALSE(AbStruct(1, "x").Equals(Value()));
  // Built independently, equal by hash.
  EXPECT_TRUE(AbStruct(1, "x").Equals(AbStruct(1, "x")));
  EXPECT_FALSE(AbStruct(1, "x").Equals(AbStruct(1, "y")));
  // Both handles hold the same interned type, so Equals returns at the pointer comparison; the
  // next line has two types and goes on to their hashes.
  EXPECT_TRUE(TypeValue(NumberType()).Equals(TypeValue(NumberType())));
  EXPECT_FALSE(TypeValue(NumberType()).Equals(TypeValue(StringType())));
  EXPECT_FALSE(TypeValue(NumberType()).Equals(Number(1)));
}

TEST(ValueEquality, StringsAreBytesNotText) {
  // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue. The bytes must come back
  // unchanged, neither rejected nor replaced.
  String bad("\xc3\x28 not utf-8");
  EXPECT_TRUE(bad.Equals(String("\xc3\x28 not utf-8")));
  EXPECT_EQ(bad.Hash(), String("\xc3\x28 not utf-8").Hash());
  EXPECT_EQ(bad.value(), "\xc3\x28 not utf-8");
  // Bytes compare unsigned: 0xC3 sorts after 'z'.
  EXPECT_TRUE(String("z").Less(bad));
  // The explicit length keeps the zero byte and what follows it; going through a const char* would
  // stop after "a".
  std::string with_nul("a\0b", 3);
  EXPECT_EQ(String(with_nul).value().size(), 3u);
  EXPECT_FALSE(String(with_nul).Equals(String("a")));
}

TEST(ValuesEqual, ComparesPositionByPosition) {
  EXPECT_TRUE(ValuesEqual({}, {}));
  EXPECT_FALSE(ValuesEqual({Number(1)}, {}));
  EXPECT_TRUE(ValuesEqual({Number(1), String("a")}, {Number(1), String("a")}));
  EXPECT_FALSE(ValuesEqual({Number(1), String("a")}, {String("a"), Number(1)}));
}

TEST(ValueContract, ChildValuesAndChunksPerKind) {
  EXPECT_TRUE(Number(1).ChildValues().empty());
  EXPECT_TRUE(Number(1).Chunks().empty());
  EXPECT_TRUE(String("s").Chunks().empty());
  EXPECT_TRUE(TypeValue(NumberType()).Chunks().empty());
  Value s = AbStruct(2, "x");
  // The children of a struct are its field values, in field order.
  EXPECT_TRUE(ValuesEqual(s.ChildValues(), {Number(2), String("x")}));
  EXPECT_TRUE(s.Chunks().empty());
  EXPECT_EQ(Bool(true).Type(), BoolType());
  EXPECT_EQ(Number(1).Type(), NumberType());
  EXPECT_EQ(String("").Type(), StringType());
  EXPECT_EQ(TypeValue(MakeListType(BoolType())).Type(), TypeType());
  // A number has no node and so nowhere to keep a hash; it is computed on each call.
  EXPECT_EQ(Number(1).hash_slot(), nullptr);
  EXPECT_NE(s.hash_slot(), nullptr);
}

TEST(ValueContract, TypedHandlesCheckTheKind) {
  // The inner Value(...) slices off the typed handle, so that the checking constructor is the one
  // chosen.
  EXPECT_THROW(Bool{Value(Number(1))}, InvariantError);
  EXPECT_THROW(Number{Value(String("1"))}, InvariantError);
  EXPECT_THROW(String{Value(Bool(true))}, InvariantError);
  EXPECT_THROW(Ref{Value(Number(1))}, InvariantError);
  // CheckKind tests for null before it asks for the kind.
  EXPECT_THROW(Ref{Value()}, InvariantError);
  EXPECT_EQ(Number(Value(Number(2.5))).value(), 2.5);
  EXPECT_TRUE(Bool(Value(Bool(true))).value());
}

TEST(Ref, NewRefTakesHashHeightAndInternedType) {
  Ref r = NewRef(Number(1));
  EXPECT_EQ(r.TargetHash(), Number(1).Hash());
  // A number embeds no refs, so the greatest height among its chunks is 0 and the ref gets 0 + 1.
  EXPECT_EQ(r.Height(), 1u);
  EXPECT_EQ(r.Type(), MakeRefType(NumberType()));
  EXPECT_EQ(r.Type()->ElemTypes()[0], NumberType());
  // A ref's only chunk is itself, which is why a ref to r below has height 1 + 1 = 2.
  std::vector<Ref> chunks = r.Chunks();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_TRUE(chunks[0].Equals(r));
  EXPECT_TRUE(r.ChildValues().empty());

  EXPECT_EQ(NewRef(r).Height(), 2u);
  EXPECT_EQ(NewRef(AbStruct(1, "x")).Height(), 1u);

  const Type* holder = MakeStructType(
      "H", {"a", "b", "c"}, {MakeRefType(NumberType()), MakeRefType(NumberType()), NumberType()});
  // ConstructRef takes the height as given without looking at the target, so heights 2 and 5 can
  // be made up here.
  Ref h2 = ConstructRef(MakeRefType(NumberType()), Number(1).Hash(), 2);
  Ref h5 = ConstructRef(MakeRefType(NumberType()), Number(2).Hash(), 5);
  Struct s = NewStructWithType(holder, {h2, h5, Number(3)});
  std::vector<Ref> sc = s.Chunks();
  // The number field adds no chunk, and the refs keep field order. The height is then max(2, 5) +
  // 1 = 6.
  ASSERT_EQ(sc.size(), 2u);
  EXPECT_TRUE(sc[0].Equals(h2));
  EXPECT_TRUE(sc[1].Equals(h5));
  EXPECT_EQ(NewRef(s).Height(), 6u);
}

TEST(Ref, ConstructRefChecksTheType) {
  const Type* rt = MakeRefType(NumberType());
  Hash target = Number(1).Hash();
  Ref r1 = ConstructRef(rt, target, 1);
  Ref r2 = ConstructRef(rt, target, 2);
  // The height is part of what is hashed, and so is the type: refs to one target differ when
  // either does.
  EXPECT_FALSE(r1.Equals(r2));
  EXPECT_TRUE(r1.Equals(ConstructRef(rt, target, 1)));
  EXPECT_FALSE(r1.Equals(ConstructRef(MakeRefType(StringType()), target, 1)));
  EXPECT_EQ(r2.Height(), 2u);
  // Ref of Value may exist as a type, never as the type of a ref value.
  EXPECT_THROW(ConstructRef(MakeRefType(ValueType()), target, 1), InvariantError);
  EXPECT_THROW(ConstructRef(MakeListType(NumberType()), target, 1), InvariantError);
  // The highest height leaves no room for the ref to a value holding it,
  // whose height would wrap to 0.
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  // One below the top is the greatest height accepted.
  EXPECT_EQ(ConstructRef(rt, target, top - 1).Height(), top - 1);
  EXPECT_THROW(ConstructRef(rt, target, top), InvalidArgumentError);
}

// Looks hashes up by a linear scan and answers an unknown one with the null value, as the
// ValueReader contract asks.
class MapReader : public ValueReader {
 public:
  Value ReadValue(const Hash& h) override {
    for (auto& [k, v] : values) {
      if (k == h) return v;
    }
    return Value();
  }
  std::vector<std::pair<Hash, Value>> values;
};

TEST(Ref, TargetValueReadsThroughTheReader) {
  MapReader reader;
  Value s = AbStruct(4, "t");
  reader.values.push_back({s.Hash(), s});
  EXPECT_TRUE(NewRef(s).TargetValue(reader).Equals(s));
  // Nothing was stored for 9, and the missing target shows as a null value, not an exception.
  EXPECT_TRUE(NewRef(Number(9)).TargetValue(reader).IsNull());
}

}  // namespace
}  // namespace tarn
