#include "tarn/base/format.h"
#include "tarn/value/type_cache.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tarn/codec/binary_codec.h"
#include "tarn/codec/encode.h"
#include "tarn/testing/test_support.h"

namespace tarn {
namespace {

using testutil::hex;
using testutil::raises;
using testutil::strHex;

const Type* nodeType() {
  return MakeStructType("Node", {"children", "value"},
                        {MakeListType(MakeCycleType(0)), NumberType()});
}

TEST(TypeCache, CompoundTypesAreInterned) {
  const Type* l = MakeListType(NumberType());
  EXPECT_EQ(MakeListType(NumberType()), l);
  EXPECT_GE(l->id(), 256u);
  EXPECT_EQ(hex(l->serialization()), "05 01");
  EXPECT_EQ(l->ElemTypes(), std::vector<const Type*>{NumberType()});
  EXPECT_NE(MakeSetType(NumberType()), l);
  EXPECT_EQ(hex(MakeSetType(NumberType())->serialization()), "08 01");
  EXPECT_EQ(hex(MakeRefType(StringType())->serialization()), "07 02");
  const Type* sn = MakeMapType(StringType(), NumberType());
  EXPECT_EQ(hex(sn->serialization()), "06 02 01");
  EXPECT_NE(MakeMapType(NumberType(), StringType()), sn);
  EXPECT_EQ(MakeMapType(StringType(), NumberType()), sn);
  EXPECT_EQ(hex(MakeListType(MakeListType(BoolType()))->serialization()), "05 05 00");
}

TEST(TypeCache, UnionsAreFlattenedDeduplicatedAndOrderedByHash) {
  const Type* empty = MakeUnionType({});
  EXPECT_EQ(empty->Kind(), UnionKind);
  EXPECT_TRUE(empty->ElemTypes().empty());
  EXPECT_EQ(hex(empty->serialization()), "0C 00 00 00 00");
  EXPECT_EQ(MakeUnionType({}), empty);

  EXPECT_EQ(MakeUnionType({NumberType()}), NumberType());
  EXPECT_EQ(MakeUnionType({NumberType(), NumberType()}), NumberType());

  const Type* ns = MakeUnionType({NumberType(), StringType(), NumberType()});
  EXPECT_EQ(ns->ElemTypes().size(), 2u);
  // String's hash sorts before Number's, whatever the order given.
  EXPECT_EQ(hex(ns->serialization()), "0C 02 00 00 00 02 01");
  EXPECT_EQ(MakeUnionType({StringType(), NumberType()}), ns);

  const Type* nested = MakeUnionType({StringType(), MakeUnionType({NumberType(), BoolType()})});
  EXPECT_EQ(nested, MakeUnionType({BoolType(), NumberType(), StringType()}));
  EXPECT_EQ(nested->ElemTypes().size(), 3u);
  for (size_t i = 1; i < nested->ElemTypes().size(); i++) {
    EXPECT_TRUE(nested->ElemTypes()[i - 1]->Hash() < nested->ElemTypes()[i]->Hash());
  }
}

TEST(TypeCache, UnionKeepsDistinctUnresolvedMembers) {
  // Types with unresolved cycles share one hash; they are still different
  // members, in an order that does not depend on the order given.
  const Type* c0 = MakeCycleType(0);
  const Type* c1 = MakeCycleType(1);
  const Type* u = MakeUnionType({c1, c0});
  ASSERT_EQ(u->Kind(), UnionKind);
  EXPECT_EQ(u->ElemTypes().size(), 2u);
  EXPECT_EQ(MakeUnionType({c0, c1, c0}), u);
  EXPECT_EQ(MakeUnionType({c0}), c0);
}

TEST(TypeCache, CycleTypesAreInternedAndUnserialized) {
  const Type* c0 = MakeCycleType(0);
  EXPECT_EQ(MakeCycleType(0), c0);
  EXPECT_NE(MakeCycleType(1), c0);
  EXPECT_FALSE(c0->hasSerialization());
  EXPECT_FALSE(MakeCycleType(1)->hasSerialization());
  EXPECT_FALSE(MakeListType(c0)->hasSerialization());
  // Unserialized types hash as the empty serialization.
  EXPECT_EQ(c0->Hash(), FromData(testutil::unhex("0A")));
}

TEST(TypeCache, StructTypeChecks) {
  EXPECT_TRUE(raises(
      [] {
        MakeStructType("S", {"b", "a"}, {NumberType(), NumberType()});
      },
      "Should be true"));
  EXPECT_TRUE(raises(
      [] {
        MakeStructType("S", {"a"}, {NumberType(), NumberType()});
      },
      "Should be true"));
  EXPECT_TRUE(raises([] { MakeStructType("1x", {}, {}); }, "Invalid struct name: \"1x\""));
  EXPECT_TRUE(raises([] { MakeStructType("S", {"a b"}, {NumberType()}); },
                     "Invalid struct field name: \"a b\""));
  // The cache stays usable after a failure (the lock was released).
  EXPECT_EQ(hex(MakeStructType("", {}, {})->serialization()), "09 00 00 00 00 00 00 00 00");
}

TEST(TypeCache, StructTypesAreInterned) {
  const Type* s = MakeStructType("S", {"a", "b"}, {NumberType(), StringType()});
  EXPECT_EQ(MakeStructType("S", {"a", "b"}, {NumberType(), StringType()}), s);
  EXPECT_NE(MakeStructType("S", {"a", "b"}, {NumberType(), BoolType()}), s);
  EXPECT_NE(MakeStructType("T", {"a", "b"}, {NumberType(), StringType()}), s);
  EXPECT_GE(s->id(), 256u);
  EXPECT_EQ(hex(s->serialization()),
            "09 " + strHex("S") + " 02 00 00 00 " + strHex("a") + " 01 " + strHex("b") + " 02");
}

TEST(TypeCache, RecursiveNodeTypeIsResolvedToItself) {
  const Type* node = nodeType();
  // The worked example: the list element is a back-reference of level 0.
  EXPECT_EQ(hex(node->serialization()),
            "09 04 00 00 00 4E 6F 64 65 02 00 00 00 08 00 00 00 63 68 69 6C 64 72 65 6E "
            "05 0B 00 00 00 00 05 00 00 00 76 61 6C 75 65 01");
  const Type* children = node->structDesc().fields[0].t;
  ASSERT_EQ(children->Kind(), ListKind);
  EXPECT_EQ(children->ElemTypes()[0], node);
  EXPECT_NE(children, MakeListType(MakeCycleType(0))) << "the interned list of the cycle is copied";
  EXPECT_FALSE(node->HasUnresolvedCycle());
  EXPECT_TRUE(children->hasSerialization());
  EXPECT_EQ(hex(children->serialization()), "05 " + hex(node->serialization()));
  EXPECT_EQ(nodeType(), node);
  EXPECT_GE(node->id(), 256u);
}

TEST(TypeCache, CycleToAnOuterStructIsResolvedByIt) {
  const Type* b = MakeStructType("B", {"x"}, {MakeCycleType(1)});
  EXPECT_FALSE(b->hasSerialization());
  EXPECT_TRUE(b->HasUnresolvedCycle());
  EXPECT_EQ(MakeStructType("B", {"x"}, {MakeCycleType(1)}), b);

  const Type* a = MakeStructType("A", {"b"}, {b});
  ASSERT_TRUE(a->hasSerialization());
  EXPECT_FALSE(a->HasUnresolvedCycle());
  const Type* bCopy = a->structDesc().fields[0].t;
  EXPECT_NE(bCopy, b);
  EXPECT_EQ(bCopy->structDesc().fields[0].t, a);
  EXPECT_EQ(hex(a->serialization()), "09 " + strHex("A") + " 01 00 00 00 " + strHex("b") + " 09 " +
                                         strHex("B") + " 01 00 00 00 " + strHex("x") +
                                         " 0B 01 00 00 00");
  EXPECT_EQ(hex(bCopy->serialization()), "09 " + strHex("B") + " 01 00 00 00 " + strHex("x") +
                                             " 09 " + strHex("A") + " 01 00 00 00 " + strHex("b") +
                                             " 0B 01 00 00 00");
  // The interned B was not touched.
  EXPECT_EQ(b->structDesc().fields[0].t, MakeCycleType(1));
}

TEST(TypeCache, ResolvedTypesInsideANewRecursiveTypeKeepTheirEncoding) {
  const Type* node = nodeType();
  const Type* b = MakeStructType("B", {"x"}, {MakeCycleType(1)});
  const Type* a = MakeStructType("A2", {"b", "n"}, {b, node});
  ASSERT_TRUE(a->hasSerialization());
  const Type* n = a->structDesc().fields[1].t;
  EXPECT_TRUE(n->Equals(node));
  EXPECT_EQ(n->serialization(), node->serialization());
  EXPECT_EQ(a->serialization().substr(a->serialization().size() - node->serialization().size()),
            node->serialization());
}

TEST(TypeCache, CommitTypeBuildsAndSerializes) {
  const Type* commit = MakeStructType("Commit", {"parents", "value"},
                                      {MakeSetType(MakeRefType(MakeCycleType(0))), ValueType()});
  EXPECT_EQ(hex(commit->serialization()), "09 " + strHex("Commit") + " 02 00 00 00 " +
                                              strHex("parents") + " 08 07 0B 00 00 00 00 " +
                                              strHex("value") + " 04");
  const Type* parents = commit->structDesc().fields[0].t;
  EXPECT_EQ(parents->ElemTypes()[0]->ElemTypes()[0], commit);
  EXPECT_EQ(hex(parents->ElemTypes()[0]->serialization()), "07 " + hex(commit->serialization()));
}

TEST(TypeCache, BareCycleCannotBeWritten) {
  const Type* b = MakeStructType("B", {"x"}, {MakeCycleType(1)});
  binaryTarnWriter w(128);
  valueEncoder<binaryTarnWriter> enc(w, nullptr);
  std::vector<const Type*> parents;
  EXPECT_TRUE(raises([&] { enc.writeType(b, parents); }, "unreached"));
  EXPECT_TRUE(raises([&] { EncodeValue(TypeValue(b), nullptr); }, "unreached"));
}

TEST(TypeCache, PrivateCachesOwnTheirTypes) {
  const Type* staticList = MakeListType(NumberType());
  const Type* staticNode = nodeType();
  auto tc = NewTypeCache();
  TypeCacheLock l(*tc);
  const Type* list = tc->getCompoundType(ListKind, NumberType());
  EXPECT_NE(list, staticList);
  EXPECT_TRUE(list->Equals(staticList));
  EXPECT_EQ(tc->getCompoundType(ListKind, NumberType()), list);
  const Type* node =
      tc->makeStructType("Node", {"children", "value"},
                         {tc->getCompoundType(ListKind, tc->getCyclicType(0)), NumberType()});
  EXPECT_NE(node, staticNode);
  EXPECT_EQ(node->serialization(), staticNode->serialization());
  EXPECT_EQ(node->Hash(), staticNode->Hash());
  // A static type used as a member of a private cache's type is a key of its
  // own there: ids never collide between caches.
  const Type* refOfStatic = tc->getCompoundType(RefKind, staticList);
  EXPECT_EQ(refOfStatic->ElemTypes()[0], staticList);
  EXPECT_EQ(hex(refOfStatic->serialization()), "07 05 01");
}

TEST(IdentTable, NamesGetSequentialIds) {
  identTable t;
  EXPECT_EQ(t.GetId("a"), 0u);
  EXPECT_EQ(t.GetId("b"), 1u);
  EXPECT_EQ(t.GetId(std::string_view("abc").substr(0, 1)), 0u);
  EXPECT_EQ(t.size(), 2u);
}

TEST(TypeCache, WideUnionsDeduplicate) {
  std::vector<const Type*> members;
  for (int i = 0; i < 100; i++) {
    members.push_back(MakeStructType(Sprintf("W%d", i), {}, {}));
    members.push_back(members.back());
  }
  const Type* u = MakeUnionType(members);
  EXPECT_EQ(u->ElemTypes().size(), 100u);
  std::reverse(members.begin(), members.end());
  EXPECT_EQ(MakeUnionType(members), u);
}

TEST(TypeTrie, ManyChildrenStayReachable) {
  typeTrie root;
  std::vector<typeTrie*> kids;
  for (uint32_t k = 0; k < 40; k++) kids.push_back(root.Traverse(k * 7));
  for (uint32_t k = 0; k < 40; k++) EXPECT_EQ(root.Traverse(k * 7), kids[k]);
  // A long path is freed without deep recursion.
  typeTrie* n = &root;
  for (uint32_t k = 0; k < 200000; k++) n = n->Traverse(k);
}

}  // namespace
}  // namespace tarn
