#include "tarn/codec/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "absl/strings/str_format.h"
#include "tarn/base/format.h"
#include "tarn/codec/encode.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/testing/test_support.h"
#include "tarn/tree/blob_leaf_sequence.h"
#include "tarn/tree/indexed_meta_sequence.h"
#include "tarn/tree/list_leaf_sequence.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/value/struct.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::Hex;
using testutil::Raises;
using testutil::Unhex;

std::string Encoded(const Value& v) { return std::string(EncodeValue(v, nullptr).Data()); }

// Decodes through a private cache, so each test starts from an empty one.
class Decode : public ::testing::Test {
 protected:
  Value DecodeBytes(std::string_view bytes) { return DecodeFromBytes(bytes, nullptr, *tc_); }
  std::unique_ptr<TypeCache> tc_ = NewTypeCache();
};

const Type* NodeTypeIn(TypeCache& tc) {
  TypeCacheLock l(tc);
  return tc.MakeStructType("Node", {"children", "value"},
                           {tc.GetCompoundType(kListKind, tc.GetCyclicType(0)), NumberType()});
}

const std::string kNodeSerialization = Unhex(
    "09 04 00 00 00 4E 6F 64 65 02 00 00 00 08 00 00 00 63 68 69 6C 64 72 65 6E "
    "05 0B 00 00 00 00 05 00 00 00 76 61 6C 75 65 01");

TEST_F(Decode, WorkedExamplesRoundTrip) {
  const Type* s = MakeStructType("S", {"a"}, {NumberType()});
  std::vector<Value> values = {
      Bool(true),
      Bool(false),
      Number(1),
      Number(-0.0),
      String("abc"),
      String(""),
      TypeValue(NumberType()),
      TypeValue(MakeMapType(StringType(), MakeListType(BoolType()))),
      NewRef(Number(1)),
      NewStructWithType(s, {Number(1.5)}),
      NewList({Number(1), Number(2)}),
      NewList({Number(1), String("a"), Bool(true)}),
      NewList(),
      NewSet({String("b"), Number(3), String("a")}),
      NewMap({String("k"), Number(1), Number(0), String("v")}),
  };
  for (const Value& v : values) {
    std::string bytes = Encoded(v);
    Value got = DecodeBytes(bytes);
    ASSERT_FALSE(got.IsNull());
    EXPECT_TRUE(got.Equals(v)) << Hex(bytes);
    EXPECT_EQ(got.Hash(), v.Hash()) << Hex(bytes);
    EXPECT_EQ(Encoded(got), bytes);
  }
  // Numbers keep their bits: -0 comes back as -0.
  EXPECT_TRUE(std::signbit(Number(DecodeBytes(Encoded(Number(-0.0)))).value()));
}

TEST_F(Decode, DecodeValueCarriesTheChunkHash) {
  const Type* s = MakeStructType("S", {"a"}, {NumberType()});
  Struct st = NewStructWithType(s, {Number(2)});
  Chunk c = EncodeValue(st, nullptr);
  Value got = DecodeValue(c, nullptr);
  EXPECT_EQ(got.Type(), s) << "the static cache interns the same type";
  Hash h;
  ASSERT_TRUE(got.hash_slot()->Get(&h));
  EXPECT_EQ(h, c.Hash());
  EXPECT_EQ(got.Hash(), c.Hash());
  EXPECT_TRUE(Raises([] { DecodeValue(kEmptyChunk, nullptr); }, "Should be false"));
}

// A blob leaf lies in a buffer that is its encoding: storing it hands that
// buffer over as the chunk, and decoding the chunk shares it again.
TEST_F(Decode, BlobLeafChunksShareTheirBytes) {
  auto leaf = NewBlobLeafSequence(nullptr, {1, 2, 3});
  Chunk c = EncodeValue(NewBlob(leaf), nullptr);
  EXPECT_EQ(Hex(c.Data()), "03 00 03 00 00 00 01 02 03");
  EXPECT_EQ(c.Hash(), Hash::FromData(c.Data()));
  ASSERT_NE(leaf->Encoding(), nullptr);
  EXPECT_EQ(c.DataPtr(), *leaf->Encoding());

  Blob got(DecodeValue(c, nullptr));
  const auto& got_leaf = static_cast<const BlobLeafSequence&>(*got.Sequence());
  EXPECT_EQ(got_leaf.Bytes().data(),
            reinterpret_cast<const uint8_t*>(c.Data().data()) + kBlobLeafHeaderSize);
  EXPECT_EQ(got.Hash(), c.Hash());
  EXPECT_EQ(EncodeValue(got, nullptr).DataPtr(), c.DataPtr());

  // A length past the end fails.
  EXPECT_THROW(DecodeValue(NewChunk(Unhex("03 00 05 00 00 00 AA")), nullptr), CorruptDataError);
}

// The tuples of one node may point to children of different types: each
// ref keeps its own, also when a type comes back after another.
TEST_F(Decode, MetaTuplesOfDifferentRefTypesKeepTheirOwn) {
  const std::vector<const Type*> types = {
      MakeRefType(MakeListType(NumberType())), MakeRefType(MakeListType(NumberType())),
      MakeRefType(MakeListType(StringType())), MakeRefType(MakeListType(NumberType())),
      MakeRefType(MakeListType(MakeUnionType({NumberType(), StringType()})))};
  MetaSequenceData tuples;
  for (size_t i = 0; i < types.size(); i++) {
    Ref r = ConstructRef(types[i], Number(static_cast<double>(i)).Hash(), 1);
    tuples.push_back(NewMetaTuple(r, OrderedKeyFromInt(2), 2, Value()));
  }
  const std::string bytes = Encoded(NewList(NewListMetaSequence(tuples, nullptr)));

  Value got = DecodeValue(NewChunk(bytes), nullptr);
  const MetaSequenceData& back = static_cast<const MetaSequence&>(*List(got).Sequence()).Tuples();
  ASSERT_EQ(back.size(), tuples.size());
  for (size_t i = 0; i < tuples.size(); i++) {
    EXPECT_EQ(back[i].ref.Type(), types[i]) << i;
    EXPECT_EQ(back[i].ref.TargetHash(), tuples[i].ref.TargetHash()) << i;
  }
  EXPECT_EQ(Encoded(got), bytes);
}

TEST_F(Decode, TypesAreInternedAcrossDecodes) {
  std::string bytes = Encoded(TypeValue(MakeListType(MakeSetType(StringType()))));
  const Type* first = DecodeBytes(bytes).TypeData();
  EXPECT_EQ(DecodeBytes(bytes).TypeData(), first);
  TypeCacheLock l(*tc_);
  EXPECT_EQ(tc_->GetCompoundType(kListKind, tc_->GetCompoundType(kSetKind, StringType())), first);
}

TEST_F(Decode, RecursiveTypeReadBackIsTheTypeMadeByHandEitherOrder) {
  // Made first, then read.
  const Type* made = NodeTypeIn(*tc_);
  EXPECT_EQ(made->Serialization(), kNodeSerialization);
  EXPECT_EQ(DecodeBytes("\x0A" + kNodeSerialization).TypeData(), made);

  // Read first, then made.
  auto other = NewTypeCache();
  const Type* read = DecodeFromBytes("\x0A" + kNodeSerialization, nullptr, *other).TypeData();
  ASSERT_EQ(read->Kind(), kStructKind);
  EXPECT_EQ(read->struct_desc().fields[0].t->ElemTypes()[0], read);
  EXPECT_EQ(NodeTypeIn(*other), read);
  EXPECT_NE(read, made);

  // The static cache, through DecodeValue.
  const Type* static_node =
      MakeStructType("Node", {"children", "value"}, {MakeListType(MakeCycleType(0)), NumberType()});
  EXPECT_EQ(DecodeValue(NewChunk("\x0A" + kNodeSerialization), nullptr).TypeData(), static_node);
}

TEST_F(Decode, OuterCycleAndCommitTypesReadBackAsMade) {
  const Type *a, *commit;
  {
    TypeCacheLock l(*tc_);
    const Type* b = tc_->MakeStructType("B", {"x"}, {tc_->GetCyclicType(1)});
    a = tc_->MakeStructType("A", {"b"}, {b});
    commit = tc_->MakeStructType(
        "Commit", {"parents", "value"},
        {tc_->GetCompoundType(kSetKind, tc_->GetCompoundType(kRefKind, tc_->GetCyclicType(0))),
         ValueType()});
  }
  EXPECT_EQ(DecodeBytes("\x0A" + a->Serialization()).TypeData(), a);
  EXPECT_EQ(DecodeBytes("\x0A" + commit->Serialization()).TypeData(), commit);
  // A commit-like struct value whose parents set is empty.
  Value parents = NewSet();
  EXPECT_EQ(Hex(Encoded(parents)), "08 0C 00 00 00 00 00 00 00 00 00");
}

// Only the bytes the encoder writes decode: any other spelling of a value
// would be stored under a hash that its canonical bytes do not have.
TEST_F(Decode, RefusesEveryNonCanonicalEncoding) {
  const std::string one = "01" " 00 00 00 00 00 00 F0 3F";
  const std::string two = "01" " 00 00 00 00 00 00 00 40";
  const std::string nan = "01" " 00 00 00 00 00 00 F8 7F";
  const std::string minus_zero = "01" " 00 00 00 00 00 00 00 80";
  struct Case {
    const char* name;
    std::string hex;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"bool byte 02", "00 02", "bool byte 2"},
      {"meta flag 02", "05 01 02 01 00 00 00 " + one, "meta flag byte 2"},
      {"bytes after the value", "00 01 FF FF", "2 bytes after the value"},
      {"set elements out of order", "08 01 00 02 00 00 00 " + two + " " + one,
       "not above the one before"},
      {"set element twice", "08 01 00 02 00 00 00 " + one + " " + one, "not above the one before"},
      {"set of NaN", "08 01 00 01 00 00 00 " + nan, "set element NaN"},
      {"set of -0", "08 01 00 01 00 00 00 " + minus_zero, "set element -0"},
      {"map keys out of order",
       "06 01 00 00 02 00 00 00 " + two + " 00 00 " + one + " 00 01", "not above the one before"},
      {"map key NaN", "06 01 00 00 01 00 00 00 " + nan + " 00 00", "map key NaN"},
      {"union out of order", "0A 0C 02 00 00 00 01 02", "not flat and ordered"},
      {"union of one member", "0A 0C 01 00 00 00 01", "not flat and ordered"},
      {"union in a union", "0A 0C 02 00 00 00 0C 02 00 00 00 02 01 00", "not flat and ordered"},
      {"list typed apart from its items", "05 02 00 01 00 00 00 " + one,
       "list type String for items of type Number"},
      {"empty list of Number", "05 01 00 00 00 00 00", "list type Number for items of type"},
      {"map typed apart from its values", "06 02 02 00 01 00 00 00 02 00 00 00 00 " + one,
       "map value type String for items of type Number"},
      {"type value of a bare cycle", "0A 0B 00 00 00 00", "unresolved cycle"},
      {"meta list with no tuples", "05 01 01 00 00 00 00", "without tuples"},
  };
  for (const Case& c : cases) {
    std::string text = testutil::FailureText([&] { DecodeBytes(Unhex(c.hex)); });
    EXPECT_NE(text.find("non-canonical encoding: "), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
  }
  // A chunk names itself in the failure, the blob leaf shortcut included.
  Chunk bad = NewChunk(Unhex("03 00 01 00 00 00 AA FF"));
  EXPECT_TRUE(Raises([&] { DecodeValue(bad, nullptr); },
                     "chunk " + bad.Hash().ToString() + ": non-canonical encoding"));
}

TEST_F(Decode, BadInputRaisesAndLeavesTheCacheUsable) {
  std::string deep_types(5000, '\x05');
  deep_types.push_back('\x01');
  const std::string deep_values = [] {
    // A struct of one Value field holding itself, 2000 times over.
    std::string inner = Encoded(Number(1));
    std::string head = "\x09" + std::string(4, '\0') + std::string("\x01\0\0\0\x01\0\0\0v\x04", 10);
    std::string out;
    for (int i = 0; i < 2000; i++) out += head;
    return out + inner;
  }();
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;  // null: any failure
  };
  const std::vector<Case> cases = {
      {"value of type Value", Unhex("04"), "A value instance can never have type Value"},
      {"value of a cycle type", Unhex("0B 00 00 00 00"),
       "A value instance can never have type Cycle"},
      {"value of a union type", Unhex("0C 00 00 00 00"),
       "A value instance can never have type Union"},
      {"kind 13", Unhex("0D"), "Should be true: kind byte 13 is not a type kind"},
      {"kind 255 inside a list type", Unhex("05 FF"), "kind byte 255 is not a type kind"},
      {"empty input", "", nullptr},
      {"truncated number", Unhex("01 00 00 00 00 00 00 F0"), nullptr},
      {"string longer than the input", Unhex("02 FF FF FF FF 61"), nullptr},
      {"huge list count", Unhex("05 01 00 FF FF FF FF 01"), nullptr},
      {"huge union count", Unhex("0A 0C FF FF FF FF 01"), nullptr},
      {"huge struct field count", Unhex("0A 09 00 00 00 00 FF FF FF 7F"), nullptr},
      {"bad struct name", "\x0A\x09" + std::string("\x02\0\0\0", 4) + "1x" + std::string(4, '\0'),
       "Invalid struct name: \"1x\""},
      {"unsorted fields",
       "\x0A\x09" + std::string(4, '\0') +
           std::string("\x02\0\0\0\x01\0\0\0b\x01\x01\0\0\0a\x01", 16),
       "Should be true"},
      {"ref to Value", Unhex("07 04") + std::string(28, '\0'), "a ref to a value of type Value"},
      {"ref of the highest height", Unhex("07 01") + std::string(20, '\0') + std::string(8, '\xff'),
       "leaves no room above it"},
      {"meta tuple without a ref",
       Unhex("05 01 01 01 00 00 00") + Encoded(Number(1)) + Encoded(Number(1)) +
           std::string(30, '\0'),
       "a meta tuple starts with a Ref"},
      {"meta list with no tuples", Unhex("05 01 01 00 00 00 00"), nullptr},
      {"nesting too deep", deep_types, "nested deeper than"},
      {"values nested too deep", deep_values, "nested deeper than"},
  };
  for (const Case& c : cases) {
    std::string text = testutil::FailureText([&] { DecodeBytes(c.bytes); });
    EXPECT_FALSE(text.empty()) << c.name;
    if (c.message) {
      EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
    }
    // The lock was released: the cache decodes again at once.
    EXPECT_TRUE(DecodeBytes(Encoded(Number(4))).Equals(Number(4))) << c.name;
  }
  // The static cache too, and a chunk's failure names the chunk.
  Chunk bad = NewChunk(Unhex("04"));
  try {
    DecodeValue(bad, nullptr);
    ADD_FAILURE() << "no failure";
  } catch (const CorruptDataError& e) {
    EXPECT_EQ(e.Message(),
              "chunk " + bad.Hash().ToString() + ": A value instance can never have type Value");
  }
  EXPECT_EQ(MakeListType(NumberType())->Kind(), kListKind);
}

TEST_F(Decode, StructTypeNamesAreReadInPlace) {
  const Type* s = MakeStructType("Person", {"age", "name"}, {NumberType(), StringType()});
  std::string one = Encoded(NewStructWithType(s, {Number(30), String("x")}));
  DecodeBytes(one);
  size_t idents = tc_->Idents().size();
  Value list = NewList({NewStructWithType(s, {Number(1), String("a")}),
                        NewStructWithType(s, {Number(2), String("b")})});
  Value got = DecodeBytes(Encoded(list));
  EXPECT_EQ(tc_->Idents().size(), idents) << "known names add no idents";
  std::vector<Value> items = got.ChildValues();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Type(), items[1].Type());
  EXPECT_TRUE(items[1].Equals(NewStructWithType(s, {Number(2), String("b")})));
}

// Flat structs and strings share node blocks per chunk; nested structs must
// not, or a block would own itself and never be freed (the sanitizer build
// reports the leak). The values read back must equal what was written and
// outlive the decoded parent.
TEST_F(Decode, NestedStructsAndSharedNodesReadBackAndAreFreed) {
  const Type* inner = MakeStructType("In", {"s"}, {StringType()});
  const Type* outer = MakeStructType("Out", {"in", "n"}, {inner, NumberType()});
  auto make = [&](int i) {
    return NewStructWithType(
        outer, {NewStructWithType(inner, {String(absl::StrFormat("inner string number %d", i))}),
                Number(i)});
  };
  Value one = make(7);
  EXPECT_TRUE(DecodeBytes(Encoded(one)).Equals(one));
  // One leaf of many such structs, so the whole list is one chunk.
  std::vector<Value> items;
  for (int i = 0; i < 300; i++) items.push_back(make(i));
  Value list = NewList(NewListLeafSequence(nullptr, items));
  Value kept;
  {
    Value got = DecodeBytes(Encoded(list));
    EXPECT_EQ(got.Hash(), list.Hash());
    std::vector<Value> back = got.ChildValues();
    ASSERT_EQ(back.size(), items.size());
    kept = back.back();
  }
  EXPECT_TRUE(kept.Equals(items.back()));
  EXPECT_EQ(String(Struct(Struct(kept).Get("in")).Get("s")).value(), "inner string number 299");
}

// Decoded strings share byte buffers per block; strings of every length,
// empty ones and ones longer than any estimate included, read back whole
// and stay valid after the input is gone.
TEST_F(Decode, StringsOfAnyLengthOutliveTheInput) {
  std::vector<Value> items;
  for (size_t n : {0, 1, 15, 16, 17, 100, 0, 5000, 3, 70000})
    items.push_back(String(std::string(n, 'a' + n % 26)));
  for (int i = 0; i < 200; i++) items.push_back(String(absl::StrFormat("string %d of many", i)));
  Value list = NewList(NewListLeafSequence(nullptr, items));
  std::vector<Value> back;
  {
    std::string bytes = Encoded(list);
    back = DecodeBytes(bytes).ChildValues();
    std::fill(bytes.begin(), bytes.end(), '\xff');
  }
  ASSERT_EQ(back.size(), items.size());
  for (size_t i = 0; i < items.size(); i++) {
    EXPECT_EQ(String(back[i]).value(), String(items[i]).value()) << i;
  }
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

TypeCache::Footprint FootprintOf(TypeCache& tc) {
  TypeCacheLock l(tc);
  tc.Collect();
  return tc.GetFootprint();
}

// The shape that once pinned about 1 GB per MB of chunk: distinct list
// types nested 990 deep (here as type values), a new type for nearly every
// byte and serializations that add up to 990 times the bytes. Its types go
// when its values go: a value kept from it keeps the chunk's types, as it
// keeps the chunk's nodes.
TEST_F(Decode, AChunksTypesGoWhenItsValuesGo) {
  constexpr int kLists = 40;
  constexpr uint32_t kDepth = kMaxTypeDepth - 9;
  std::vector<Value> items;
  for (int i = 0; i < kLists; i++) {
    const Type* t = MakeStructType(absl::StrFormat("S%d", i), {}, {});
    for (uint32_t d = 1; d < kDepth; d++) t = MakeListType(t);
    items.push_back(TypeValue(t));
  }
  const std::string bytes = Encoded(NewList(NewListLeafSequence(nullptr, items)));
  ASSERT_EQ(FootprintOf(*tc_).types, 0u);

  Value v = DecodeBytes(bytes);
  const TypeCache::Footprint full = FootprintOf(*tc_);
  EXPECT_GE(full.types, size_t{kLists} * kDepth);
  EXPECT_GT(full.type_bytes, bytes.size() * kDepth / 4);
  Value inner = v.ChildValues()[7];
  v = Value();
  EXPECT_EQ(FootprintOf(*tc_).types, full.types);
  EXPECT_EQ(inner.Hash(), items[7].Hash());
  // The kept types are still the cache's: reading them again finds them.
  EXPECT_EQ(DecodeBytes(Encoded(items[7])).TypeData(), inner.TypeData());
  inner = Value();
  const TypeCache::Footprint none = FootprintOf(*tc_);
  EXPECT_EQ(none.types, 0u);
  EXPECT_EQ(none.trie_nodes, 0u);
  EXPECT_EQ(none.type_bytes, 0u);
}

// Whatever part of a decoded value is kept (the value, an item of each
// kind of node, the root sequence a cursor would hold) keeps its types
// alive and usable; once it goes too, they go. A type made through the
// cache outside decoding is pinned and stays.
TEST_F(Decode, PartsKeptAloneHoldTheirTypesAndPinnedTypesStay) {
  const Type* flat = MakeStructType("Flat", {"n"}, {NumberType()});
  const Type* deep = MakeStructType("Deep", {"l"}, {MakeListType(NumberType())});
  const Type* target = MakeStructType("Target", {"s"}, {StringType()});
  Value list = NewList(NewListLeafSequence(
      nullptr, {NewStructWithType(flat, {Number(1)}),
                NewStructWithType(deep, {NewList({Number(2)})}),
                TypeValue(MakeSetType(target)), NewRef(NewStructWithType(target, {String("t")}))}));
  const std::string bytes = Encoded(list);
  const Type* pinned;
  {
    TypeCacheLock l(*tc_);
    pinned = tc_->GetCompoundType(kSetKind, NumberType());
  }

  struct Kept {
    Value value;
    SequencePtr seq;
    const Type* type;
  };
  // Item i of the list, with its type or the type it stands for.
  auto Item = [](size_t i, bool type_value) {
    return [i, type_value](const Value& v) {
      Value item = v.ChildValues()[i];
      return Kept{item, nullptr, type_value ? item.TypeData() : item.Type()};
    };
  };
  const std::vector<std::pair<const char*, std::function<Kept(const Value&)>>> cases = {
      {"the value", [](const Value& v) { return Kept{v, nullptr, v.Type()}; }},
      {"the root sequence",
       [](const Value& v) { return Kept{Value(), CollectionSequence(v), v.Type()}; }},
      {"a pooled struct", Item(0, false)},
      {"a struct alone", Item(1, false)},
      {"a type value", Item(2, true)},
      {"a ref", Item(3, false)},
  };
  for (const auto& [what, keep] : cases) {
    SCOPED_TRACE(what);
    Kept kept = keep(DecodeBytes(bytes));
    const std::string serialization = kept.type->Serialization();
    EXPECT_GT(FootprintOf(*tc_).types, 1u);
    EXPECT_EQ(kept.type->Serialization(), serialization);
    if (kept.seq != nullptr) {
      EXPECT_EQ(kept.seq->Type(), kept.type);
    }
    kept = Kept{};
    EXPECT_EQ(FootprintOf(*tc_).types, 1u);  // the pinned set type
  }
  EXPECT_EQ(DecodeBytes(Encoded(NewSet({Number(1)}))).Type(), pinned);
}

}  // namespace
}  // namespace tarn
