/*
 * Pins the byte encoding and hashes of scalars, strings, type values, refs and structs by
 * comparing them with bytes written out by hand. Most tests turn a value into a chunk with no
 * value writer and compare its bytes in hex. The others tie the chunk's hash to the digest of its
 * bytes and to the value's hash slot, and check that types which no value can have are refused
 * with the expected message.
 */
#include "tarn/codec/encode.h"

#include <gtest/gtest.h>

#include "tarn/testing/test_support.h"
#include "tarn/value/struct.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::Hex;
using testutil::Raises;
using testutil::Unhex;

// A value of any type, built past the public constructors, to reach the
// encoder's guards.
struct RawValue : Value {
  explicit RawValue(const tarn::Type* t) : Value(t, Inline{.n = 0}) {}
};

// The bytes are copied into a string because the chunk is gone when the helper returns.
std::string Encoded(const Value& v) {
  Chunk c = EncodeValue(v, nullptr);
  return std::string(c.Data());
}

TEST(Encode, WorkedExamples) {
  // The value encoding's worked examples, byte for byte.
  EXPECT_EQ(Hex(Encoded(Bool(true))), "00 01");
  EXPECT_EQ(Hex(Encoded(Bool(false))), "00 00");
  EXPECT_EQ(Hex(Encoded(Number(1))), "01 00 00 00 00 00 00 F0 3F");
  EXPECT_EQ(Hex(Encoded(String("abc"))), "02 03 00 00 00 61 62 63");
  EXPECT_EQ(Hex(Encoded(String(""))), "02 00 00 00 00");
  EXPECT_EQ(Hex(Encoded(TypeValue(NumberType()))), "0A 01");
  // The members are passed as Number, String but come out as 02 01: the bytes follow the union's
  // own order, not the caller's.
  EXPECT_EQ(Hex(Encoded(TypeValue(MakeUnionType({NumberType(), StringType()})))),
            "0A 0C 02 00 00 00 02 01");
  // Kind 07 and target type 01, then the target's 20 digest bytes, then height 1 as a
  // little-endian u64.
  EXPECT_EQ(Hex(Encoded(NewRef(Number(1)))),
            "07 01 " +
                Hex(std::string(reinterpret_cast<const char*>(Number(1).Hash().data()), 20)) +
                " 01 00 00 00 00 00 00 00");
  // In the bytes below, 09 opens the struct type, 53 is the name "S", the next count is its one
  // field, 61 is "a" and 01 its type. The payload repeats 01 before the f64 bits of 1.5.
  const Type* s = MakeStructType("S", {"a"}, {NumberType()});
  EXPECT_EQ(Hex(Encoded(NewStructWithType(s, {Number(1.5)}))),
            "09 01 00 00 00 53 01 00 00 00 01 00 00 00 61 01 01 00 00 00 00 00 00 F8 3F");
}

TEST(Encode, NestedValuesCarryTheirOwnTypes) {
  const Type* t = MakeStructType("P", {"i", "v"}, {StringType(), ValueType()});
  Struct outer = NewStructWithType(t, {String("k"), TypeValue(BoolType())});
  EXPECT_EQ(Hex(Encoded(outer)), Hex(t->Serialization()) + " 02 01 00 00 00 6B 0A 00");
  const Type* n = MakeStructType("N", {"v"}, {ValueType()});
  Struct inner = NewStructWithType(n, {Number(2)});
  // The inner struct has the same type as its holder, yet it is written with its whole type again,
  // since back-references belong to types and not to nested values.
  Struct wrapped = NewStructWithType(n, {inner});
  EXPECT_EQ(Hex(Encoded(wrapped)), Hex(n->Serialization()) + " " + Hex(Encoded(inner)));
}

TEST(Encode, HashIsTheDigestOfTheChunk) {
  for (const Value& v :
       {Value(Number(3)), Value(String("x")), Value(Bool(false)),
        Value(TypeValue(MakeListType(NumberType()))), Value(NewRef(String("t")))}) {
    Chunk c = EncodeValue(v, nullptr);
    // Digesting the bytes afresh keeps this check independent of a hash already stored in the
    // value.
    EXPECT_EQ(c.Hash(), Hash::FromData(c.Data()));
    EXPECT_EQ(GetHash(v), c.Hash());
    EXPECT_EQ(v.Hash(), c.Hash());
  }
  // Long strings go through the hasher in pieces.
  std::string big(5000, 'q');
  EXPECT_EQ(String(big).Hash(), EncodeValue(String(big), nullptr).Hash());
}

TEST(Encode, EncodingAStructFillsItsHashSlot) {
  const Type* t = MakeStructType("S", {"a"}, {NumberType()});
  Struct s = NewStructWithType(t, {Number(9)});
  // The slot has to start empty, or the check after encoding would not show that EncodeValue
  // filled it.
  EXPECT_FALSE(s.HashPointer().IsSet());
  Chunk c = EncodeValue(s, nullptr);
  Hash h;
  ASSERT_TRUE(s.HashPointer().Get(&h));
  EXPECT_EQ(h, c.Hash());
  EXPECT_EQ(s.Hash(), c.Hash());
  Ref r = NewRef(Number(1));
  Hash first = r.Hash();
  ASSERT_TRUE(r.hash_slot()->Get(&h));
  EXPECT_EQ(h, first);
}

TEST(Encode, ValuesOfTypeOnlyKindsCannotBeEncoded) {
  EXPECT_TRUE(Raises([] { EncodeValue(RawValue(ValueType()), nullptr); },
                     "A value instance can never have type Value"));
  EXPECT_TRUE(Raises([] { EncodeValue(RawValue(MakeUnionType({})), nullptr); },
                     "A value instance can never have type Union"));
  // Hashing builds no chunk, so the guard is checked on this path as well.
  EXPECT_TRUE(Raises(
      [] {
        GetHash(RawValue(MakeUnionType({NumberType(), StringType()})));
      },
      "A value instance can never have type Union"));
  // A cycle type has no serialization to put in front of the payload.
  EXPECT_TRUE(Raises([] { EncodeValue(RawValue(MakeCycleType(0)), nullptr); }, "unreached"));
}

}  // namespace
}  // namespace tarn
