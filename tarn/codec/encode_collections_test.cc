// Encoding and decoding of collections: leaf payloads, meta sequences, and
// the writing of in-memory children through a value writer.
#include <gtest/gtest.h>

#include <map>

#include "tarn/codec/decode.h"
#include "tarn/codec/encode.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/testing/test_support.h"
#include "tarn/tree/blob_leaf_sequence.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/value/struct.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::Hex;
using testutil::Unhex;

std::string Encoded(const Value& v) { return std::string(EncodeValue(v, nullptr).Data()); }

// Keeps every chunk written through it, encoding each with itself as the
// writer so that a tree is stored whole; reads them back.
class MemoryStore : public ValueReadWriter {
 public:
  Value ReadValue(const Hash& h) override {
    auto it = chunks.find(h);
    if (it == chunks.end()) return Value();
    return DecodeValue(it->second, self);
  }
  Ref WriteValue(const Value& v) override {
    Chunk c = EncodeValue(v, this);
    chunks.emplace(c.Hash(), c);
    writes++;
    return NewRef(v);
  }
  std::map<Hash, Chunk> chunks;
  int writes = 0;
  // This store as the reader of what it decodes (not owning).
  ValueReaderPtr self{std::shared_ptr<ValueReader>(), this};
};

TEST(EncodeCollections, LeafPayloads) {
  // The empty list: the type's element is the empty union.
  EXPECT_EQ(Hex(Encoded(NewList())), "05 0C 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(Hex(Encoded(NewList({Number(1), Number(2)}))),
            "05 01 00 02 00 00 00 01 00 00 00 00 00 00 F0 3F 01 00 00 00 00 00 00 00 40");
  // Mixed elements each carry their own type byte.
  EXPECT_EQ(Hex(Encoded(NewList({Number(1), String("a")}))),
            "05 0C 02 00 00 00 02 01 00 02 00 00 00 01 00 00 00 00 00 00 F0 3F 02 01 00 00 00 61");
  // Map entries key then value, in key order.
  EXPECT_EQ(Hex(Encoded(NewMap({String("b"), Number(2), String("a"), Number(1)}))),
            "06 02 01 00 02 00 00 00 02 01 00 00 00 61 01 00 00 00 00 00 00 F0 3F "
            "02 01 00 00 00 62 01 00 00 00 00 00 00 00 40");
  // Set elements in set order: numbers before strings.
  EXPECT_EQ(Hex(Encoded(NewSet({String("x"), Number(3), Number(1)}))),
            "08 0C 02 00 00 00 02 01 00 03 00 00 00 01 00 00 00 00 00 00 F0 3F "
            "01 00 00 00 00 00 00 08 40 02 01 00 00 00 78");
  EXPECT_EQ(Hex(Encoded(NewBlob(NewBlobLeafSequence(nullptr, {1, 2, 3})))),
            "03 00 03 00 00 00 01 02 03");
}

TEST(EncodeCollections, EncodingACollectionFillsItsSlot) {
  List l = NewList({Number(1)});
  Chunk c = EncodeValue(l, nullptr);
  Hash h;
  ASSERT_TRUE(l.hash_slot()->Get(&h));
  EXPECT_EQ(h, c.Hash());
}

std::vector<Value> Numbers(int n) {
  std::vector<Value> vs;
  for (int i = 0; i < n; i++) vs.push_back(Number(i));
  return vs;
}

TEST(EncodeCollections, MetaListWritesChildrenThroughTheWriterFirst) {
  List l = NewList(Numbers(20000));
  ASSERT_TRUE(l.Sequence()->IsMeta()) << "the test needs a tree of more than one level";
  std::string plain = Encoded(l);
  EXPECT_EQ(Hex(plain.substr(0, 3)), "05 01 01");

  MemoryStore store;
  Chunk root = EncodeValue(l, &store);
  EXPECT_EQ(std::string(root.Data()), plain) << "the writer changes nothing in the bytes";
  EXPECT_GT(store.writes, 1);
  // Every ref of the root is stored, and so is every node below.
  for (const Ref& r : l.Chunks()) EXPECT_TRUE(store.chunks.count(r.TargetHash()));

  // Read back lazily through the store: the same elements.
  Value back = DecodeValue(root, store.self);
  EXPECT_TRUE(back.Equals(l));
  const auto& meta = static_cast<const MetaSequence&>(*List(back).Sequence());
  for (const MetaTuple& t : meta.Tuples()) EXPECT_TRUE(t.child.IsNull());
  EXPECT_TRUE(ValuesEqual(back.ChildValues(), Numbers(20000)));
}

TEST(EncodeCollections, HashOrderedKeysAreRefsOfBoolWithHeightZero) {
  const Type* t = MakeStructType("K", {"i"}, {NumberType()});
  std::vector<Value> elems;
  for (int i = 0; i < 3000; i++) elems.push_back(NewStructWithType(t, {Number(i)}));
  Set s = NewSet(elems);
  ASSERT_TRUE(s.Sequence()->IsMeta());
  const auto& tuples = static_cast<const MetaSequence&>(*s.Sequence()).Tuples();
  std::string bytes = Encoded(s);
  const Type* ref_of_bool = MakeRefType(BoolType());
  // Set type, meta flag, tuple count, then the first tuple: its ref, and
  // the key as a Ref of Bool of height 0 to the key's hash.
  std::string set_type = MakeSetType(t)->Serialization();
  ASSERT_EQ(bytes.substr(0, set_type.size() + 1), set_type + "\x01");
  size_t key_at = set_type.size() + 1 + 4 + Encoded(tuples[0].ref).size();
  std::string want_key = ref_of_bool->Serialization() +
                         std::string(reinterpret_cast<const char*>(tuples[0].key.h.data()), 20) +
                         std::string(8, '\0');
  EXPECT_EQ(Hex(bytes.substr(key_at, want_key.size())), Hex(want_key));

  // Decoded keys carry the hash and no value.
  Value back = DecodeFromBytes(bytes, nullptr, StaticTypeCache());
  const auto& back_tuples = static_cast<const MetaSequence&>(*Set(back).Sequence()).Tuples();
  ASSERT_EQ(back_tuples.size(), tuples.size());
  for (size_t i = 0; i < tuples.size(); i++) {
    EXPECT_FALSE(back_tuples[i].key.is_ordered_by_value);
    EXPECT_TRUE(back_tuples[i].key.v.IsNull());
    EXPECT_EQ(back_tuples[i].key.h, tuples[i].key.h);
    EXPECT_EQ(back_tuples[i].num_leaves, tuples[i].num_leaves);
  }
  EXPECT_EQ(Encoded(back), bytes);
}

TEST(EncodeCollections, ValueOrderedKeysAreWrittenAsThemselves) {
  std::vector<Value> kv;
  for (int i = 0; i < 3000; i++) {
    kv.push_back(String("key " + std::to_string(i)));
    kv.push_back(Number(i));
  }
  Map m = NewMap(kv);
  ASSERT_TRUE(m.Sequence()->IsMeta());
  std::string bytes = Encoded(m);
  Value back = DecodeFromBytes(bytes, nullptr, StaticTypeCache());
  const auto& tuples = static_cast<const MetaSequence&>(*Map(back).Sequence()).Tuples();
  for (const MetaTuple& t : tuples) {
    EXPECT_TRUE(t.key.is_ordered_by_value);
    EXPECT_EQ(t.key.v.Kind(), kStringKind);
  }
  EXPECT_TRUE(back.Equals(m));
}

}  // namespace
}  // namespace tarn
