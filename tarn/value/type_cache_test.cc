/*
 * Exercises interning by comparing pointers and encodings by comparing hex bytes. Most cases go
 * through the public Make...Type operations and so share the static cache, whose types stay pinned
 * from one case to the next; an id is therefore checked against a lower bound and not an exact
 * value. The recursive cases build a struct over bare cycle types, then follow its fields back to
 * the struct itself. A private cache is used under its own lock to show that encodings and hashes
 * agree between caches while the objects differ.
 */
#include "tarn/value/type_cache.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "absl/strings/str_format.h"
#include "tarn/base/format.h"
#include "tarn/codec/binary_codec.h"
#include "tarn/codec/encode.h"
#include "tarn/testing/test_support.h"

namespace tarn {
namespace {

using testutil::Hex;
using testutil::Raises;
using testutil::StrHex;

// Level 0 means the nearest enclosing struct, so the list element stands for Node itself. Each
// call starts again from the unresolved list.
const Type* NodeType() {
  return MakeStructType("Node", {"children", "value"},
                        {MakeListType(MakeCycleType(0)), NumberType()});
}

TEST(TypeCache, CompoundTypesAreInterned) {
  const Type* l = MakeListType(NumberType());
  EXPECT_EQ(MakeListType(NumberType()), l);
  // Primitive types carry their kind, a single byte, as id, so an id from 256 up cannot equal one
  // of theirs.
  EXPECT_GE(l->Id(), 256u);
  // The kind byte comes first, then the element's encoding: 05 for List, 01 for Number.
  EXPECT_EQ(Hex(l->Serialization()), "05 01");
  EXPECT_EQ(l->ElemTypes(), std::vector<const Type*>{NumberType()});
  EXPECT_NE(MakeSetType(NumberType()), l);
  EXPECT_EQ(Hex(MakeSetType(NumberType())->Serialization()), "08 01");
  EXPECT_EQ(Hex(MakeRefType(StringType())->Serialization()), "07 02");
  const Type* sn = MakeMapType(StringType(), NumberType());
  // The key is written before the value, so Map<String, Number> is 06 02 01 and the swapped map is
  // another type.
  EXPECT_EQ(Hex(sn->Serialization()), "06 02 01");
  EXPECT_NE(MakeMapType(NumberType(), StringType()), sn);
  EXPECT_EQ(MakeMapType(StringType(), NumberType()), sn);
  EXPECT_EQ(Hex(MakeListType(MakeListType(BoolType()))->Serialization()), "05 05 00");
}

TEST(TypeCache, UnionsAreFlattenedDeduplicatedAndOrderedByHash) {
  const Type* empty = MakeUnionType({});
  EXPECT_EQ(empty->Kind(), kUnionKind);
  EXPECT_TRUE(empty->ElemTypes().empty());
  EXPECT_EQ(Hex(empty->Serialization()), "0C 00 00 00 00");
  EXPECT_EQ(MakeUnionType({}), empty);

  EXPECT_EQ(MakeUnionType({NumberType()}), NumberType());
  EXPECT_EQ(MakeUnionType({NumberType(), NumberType()}), NumberType());

  // Three members are given and two remain. After the kind byte 0C the count is four bytes, lowest
  // first, so 2 is 02 00 00 00; String (02) and Number (01) follow.
  const Type* ns = MakeUnionType({NumberType(), StringType(), NumberType()});
  EXPECT_EQ(ns->ElemTypes().size(), 2u);
  // String's hash sorts before Number's, whatever the order given.
  EXPECT_EQ(Hex(ns->Serialization()), "0C 02 00 00 00 02 01");
  EXPECT_EQ(MakeUnionType({StringType(), NumberType()}), ns);

  // The inner union's members move up into the outer one, so no union is left inside a union and
  // the result is the very object that the flat call returns.
  const Type* nested = MakeUnionType({StringType(), MakeUnionType({NumberType(), BoolType()})});
  EXPECT_EQ(nested, MakeUnionType({BoolType(), NumberType(), StringType()}));
  EXPECT_EQ(nested->ElemTypes().size(), 3u);
  for (size_t i = 1; i < nested->ElemTypes().size(); i++) {
    // The comparison is strict, so it rules out a duplicate as well as a wrong order.
    EXPECT_TRUE(nested->ElemTypes()[i - 1]->Hash() < nested->ElemTypes()[i]->Hash());
  }
}

TEST(TypeCache, UnionKeepsDistinctUnresolvedMembers) {
  // Types with unresolved cycles share one hash; they are still different
  // members, in an order that does not depend on the order given.
  const Type* c0 = MakeCycleType(0);
  const Type* c1 = MakeCycleType(1);
  // Deduplicating by hash alone would merge c0 and c1 and return a single cycle type in place of a
  // union. The duplicate c0 in the next call must still go.
  const Type* u = MakeUnionType({c1, c0});
  ASSERT_EQ(u->Kind(), kUnionKind);
  EXPECT_EQ(u->ElemTypes().size(), 2u);
  EXPECT_EQ(MakeUnionType({c0, c1, c0}), u);
  EXPECT_EQ(MakeUnionType({c0}), c0);
}

TEST(TypeCache, CycleTypesAreInternedAndUnserialized) {
  const Type* c0 = MakeCycleType(0);
  EXPECT_EQ(MakeCycleType(0), c0);
  EXPECT_NE(MakeCycleType(1), c0);
  EXPECT_FALSE(c0->HasSerialization());
  EXPECT_FALSE(MakeCycleType(1)->HasSerialization());
  // A container takes over the open state of its element: its bytes cannot be settled before a
  // struct closes the cycle.
  EXPECT_FALSE(MakeListType(c0)->HasSerialization());
  // Unserialized types hash as the empty serialization.
  EXPECT_EQ(c0->Hash(), Hash::FromData(testutil::Unhex("0A")));
}

TEST(TypeCache, StructTypeChecks) {
  // A wrong order and a wrong count raise the same message, while a bad name is quoted in its own.
  // The struct name is checked even when there are no fields.
  EXPECT_TRUE(Raises(
      [] {
        MakeStructType("S", {"b", "a"}, {NumberType(), NumberType()});
      },
      "Should be true"));
  EXPECT_TRUE(Raises(
      [] {
        MakeStructType("S", {"a"}, {NumberType(), NumberType()});
      },
      "Should be true"));
  EXPECT_TRUE(Raises([] { MakeStructType("1x", {}, {}); }, "Invalid struct name: \"1x\""));
  EXPECT_TRUE(Raises([] { MakeStructType("S", {"a b"}, {NumberType()}); },
                     "Invalid struct field name: \"a b\""));
  // The cache stays usable after a failure (the lock was released).
  EXPECT_EQ(Hex(MakeStructType("", {}, {})->Serialization()), "09 00 00 00 00 00 00 00 00");
}

TEST(TypeCache, StructTypesAreInterned) {
  const Type* s = MakeStructType("S", {"a", "b"}, {NumberType(), StringType()});
  EXPECT_EQ(MakeStructType("S", {"a", "b"}, {NumberType(), StringType()}), s);
  EXPECT_NE(MakeStructType("S", {"a", "b"}, {NumberType(), BoolType()}), s);
  // Only the name differs here. DescEquals ignores struct names, so interning has to tell them
  // apart by other means.
  EXPECT_NE(MakeStructType("T", {"a", "b"}, {NumberType(), StringType()}), s);
  EXPECT_GE(s->Id(), 256u);
  // The layout is the kind byte 09, the name, a four-byte field count, then each field name
  // directly followed by its type.
  EXPECT_EQ(Hex(s->Serialization()),
            "09 " + StrHex("S") + " 02 00 00 00 " + StrHex("a") + " 01 " + StrHex("b") + " 02");
}

TEST(TypeCache, RecursiveNodeTypeIsResolvedToItself) {
  const Type* node = NodeType();
  // The worked example: the list element is a back-reference of level 0.
  EXPECT_EQ(Hex(node->Serialization()),
            "09 04 00 00 00 4E 6F 64 65 02 00 00 00 08 00 00 00 63 68 69 6C 64 72 65 6E "
            "05 0B 00 00 00 00 05 00 00 00 76 61 6C 75 65 01");
  // The list inside Node has to point at Node, but the interned List<Cycle<0>> is shared with
  // whatever struct uses it next. Resolution therefore works on a copy, and the shared list keeps
  // its bare cycle.
  const Type* children = node->struct_desc().fields[0].t;
  ASSERT_EQ(children->Kind(), kListKind);
  EXPECT_EQ(children->ElemTypes()[0], node);
  EXPECT_NE(children, MakeListType(MakeCycleType(0))) << "the interned list of the cycle is copied";
  EXPECT_FALSE(node->HasUnresolvedCycle());
  EXPECT_TRUE(children->HasSerialization());
  // The bytes depend on where the walk starts. Inside Node the element is the back-reference 0B 00
  // 00 00 00; starting from the list, no struct has been entered yet, so Node is written out in
  // full after the 05.
  EXPECT_EQ(Hex(children->Serialization()), "05 " + Hex(node->Serialization()));
  EXPECT_EQ(NodeType(), node);
  EXPECT_GE(node->Id(), 256u);
}

TEST(TypeCache, CycleToAnOuterStructIsResolvedByIt) {
  // Level 0 would be B itself; level 1 is the struct around B. On its own B has none, so it stays
  // unresolved and unserialized, yet it is interned like other types.
  const Type* b = MakeStructType("B", {"x"}, {MakeCycleType(1)});
  EXPECT_FALSE(b->HasSerialization());
  EXPECT_TRUE(b->HasUnresolvedCycle());
  EXPECT_EQ(MakeStructType("B", {"x"}, {MakeCycleType(1)}), b);

  // A supplies the missing struct: counted from x, B is level 0 and A is level 1, so x now leads
  // to A. This needs a copy of B, since B may later be placed in a different struct.
  const Type* a = MakeStructType("A", {"b"}, {b});
  ASSERT_TRUE(a->HasSerialization());
  EXPECT_FALSE(a->HasUnresolvedCycle());
  const Type* b_copy = a->struct_desc().fields[0].t;
  EXPECT_NE(b_copy, b);
  EXPECT_EQ(b_copy->struct_desc().fields[0].t, a);
  EXPECT_EQ(Hex(a->Serialization()), "09 " + StrHex("A") + " 01 00 00 00 " + StrHex("b") + " 09 " +
                                         StrHex("B") + " 01 00 00 00 " + StrHex("x") +
                                         " 0B 01 00 00 00");
  // Starting from B the roles turn round: A is now the inner struct, level 0, and its field b
  // refers back to B as level 1.
  EXPECT_EQ(Hex(b_copy->Serialization()), "09 " + StrHex("B") + " 01 00 00 00 " + StrHex("x") +
                                              " 09 " + StrHex("A") + " 01 00 00 00 " + StrHex("b") +
                                              " 0B 01 00 00 00");
  // The interned B was not touched.
  EXPECT_EQ(b->struct_desc().fields[0].t, MakeCycleType(1));
}

TEST(TypeCache, ResolvedTypesInsideANewRecursiveTypeKeepTheirEncoding) {
  const Type* node = NodeType();
  const Type* b = MakeStructType("B", {"x"}, {MakeCycleType(1)});
  // Field b makes A2 go through cycle resolution, while n brings a struct that is already
  // resolved. The pass must not renumber or reopen n's own cycle.
  const Type* a = MakeStructType("A2", {"b", "n"}, {b, node});
  ASSERT_TRUE(a->HasSerialization());
  const Type* n = a->struct_desc().fields[1].t;
  // Equals is used and not a pointer comparison, so n may be a copy of node as long as it is the
  // same type.
  EXPECT_TRUE(n->Equals(node));
  EXPECT_EQ(n->Serialization(), node->Serialization());
  // Field n sorts last, so its encoding is the tail of A2's. Node's back-reference is still level
  // 0 there, because levels count outwards from the nearest struct.
  EXPECT_EQ(a->Serialization().substr(a->Serialization().size() - node->Serialization().size()),
            node->Serialization());
}

TEST(TypeCache, CommitTypeBuildsAndSerializes) {
  // Only structs count as levels. The cycle sits under a Ref and a Set but is still level 0,
  // giving 08 07 0B 00 00 00 00 for parents.
  const Type* commit = MakeStructType("Commit", {"parents", "value"},
                                      {MakeSetType(MakeRefType(MakeCycleType(0))), ValueType()});
  EXPECT_EQ(Hex(commit->Serialization()), "09 " + StrHex("Commit") + " 02 00 00 00 " +
                                              StrHex("parents") + " 08 07 0B 00 00 00 00 " +
                                              StrHex("value") + " 04");
  const Type* parents = commit->struct_desc().fields[0].t;
  EXPECT_EQ(parents->ElemTypes()[0]->ElemTypes()[0], commit);
  EXPECT_EQ(Hex(parents->ElemTypes()[0]->Serialization()), "07 " + Hex(commit->Serialization()));
}

TEST(TypeCache, BareCycleCannotBeWritten) {
  const Type* b = MakeStructType("B", {"x"}, {MakeCycleType(1)});
  BinaryTarnWriter w(128);
  ValueEncoder<BinaryTarnWriter> enc(w, nullptr);
  std::vector<const Type*> parents;
  // Level 1 needs a struct around B, and parents starts empty, so the writer raises. Encoding B as
  // a type value has to fail in the same way.
  EXPECT_TRUE(Raises([&] { enc.WriteType(b, parents); }, "unreached"));
  EXPECT_TRUE(Raises([&] { EncodeValue(TypeValue(b), nullptr); }, "unreached"));
}

TEST(TypeCache, PrivateCachesOwnTheirTypes) {
  const Type* static_list = MakeListType(NumberType());
  const Type* static_node = NodeType();
  auto tc = NewTypeCache();
  // Declared after tc, so the lock is released before the cache that contains it is destroyed.
  // While it is held, only the lower-case operations may be used on this cache.
  TypeCacheLock l(*tc);
  const Type* list = tc->GetCompoundType(kListKind, NumberType());
  EXPECT_NE(list, static_list);
  EXPECT_TRUE(list->Equals(static_list));
  EXPECT_EQ(tc->GetCompoundType(kListKind, NumberType()), list);
  const Type* node =
      tc->MakeStructType("Node", {"children", "value"},
                         {tc->GetCompoundType(kListKind, tc->GetCyclicType(0)), NumberType()});
  EXPECT_NE(node, static_node);
  // Neither the bytes nor the hash depend on ids or addresses, which is what lets types from two
  // caches be compared.
  EXPECT_EQ(node->Serialization(), static_node->Serialization());
  EXPECT_EQ(node->Hash(), static_node->Hash());
  // A static type used as a member of a private cache's type is a key of its
  // own there: ids never collide between caches.
  const Type* ref_of_static = tc->GetCompoundType(kRefKind, static_list);
  // The member is kept as the static object, not swapped for this cache's own equal list. That is
  // sound because static types live for the process.
  EXPECT_EQ(ref_of_static->ElemTypes()[0], static_list);
  EXPECT_EQ(Hex(ref_of_static->Serialization()), "07 05 01");
}

TEST(IdentTable, NamesGetSequentialIds) {
  IdentTable t;
  EXPECT_EQ(t.GetId("a"), 0u);
  EXPECT_EQ(t.GetId("b"), 1u);
  // The view points into a longer string with no terminator after the "a", so the lookup has to go
  // by length and content. It finds id 0 and adds no entry.
  EXPECT_EQ(t.GetId(std::string_view("abc").substr(0, 1)), 0u);
  EXPECT_EQ(t.size(), 2u);
}

TEST(TypeCache, WideUnionsDeduplicate) {
  std::vector<const Type*> members;
  for (int i = 0; i < 100; i++) {
    members.push_back(MakeStructType(absl::StrFormat("W%d", i), {}, {}));
    members.push_back(members.back());
  }
  // The 200 entries are 100 distinct structs, each given twice. Reversing them must lead to the
  // same object, so neither deduplication nor order may depend on position.
  const Type* u = MakeUnionType(members);
  EXPECT_EQ(u->ElemTypes().size(), 100u);
  std::reverse(members.begin(), members.end());
  EXPECT_EQ(MakeUnionType(members), u);
}

TEST(TypeTrie, ManyChildrenStayReachable) {
  TypeTrie root;
  std::vector<TypeTrie*> kids;
  for (uint32_t k = 0; k < 40; k++) kids.push_back(root.Traverse(k * 7));
  // The keys run from 0 to 273 in steps of 7. A child's address must stay the same while its
  // siblings are added, since callers keep the pointers.
  for (uint32_t k = 0; k < 40; k++) EXPECT_EQ(root.Traverse(k * 7), kids[k]);
  // A long path is freed without deep recursion.
  TypeTrie* n = &root;
  for (uint32_t k = 0; k < 200000; k++) n = n->Traverse(k);
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// A new type's encoding is its own bytes followed by its members' cached
// encodings, the same bytes as a walk of the whole type; types are bounded
// in depth, so walks over them are too (once MakeListType 10^5 times over
// took quadratic time and then overflowed the stack).
TEST(TypeCache, TypesAreSerializedFromTheirMembersAndBoundedInDepth) {
  const Type* s = MakeStructType("S", {"a", "b"}, {MakeListType(StringType()), NumberType()});
  const std::vector<const Type*> types = {
      MakeListType(s),
      MakeMapType(s, MakeSetType(MakeRefType(BoolType()))),
      MakeUnionType({s, NumberType(), MakeListType(NumberType())}),
      MakeStructType("", {"x"}, {MakeUnionType({})}),
      MakeStructType("Outer", {"in", "n"}, {s, MakeListType(s)}),
  };
  // The list covers each kind of container over a struct, plus an empty union as a field, so that
  // joining cached member encodings is compared with a walk in each case.
  for (const Type* t : types) EXPECT_EQ(t->Serialization(), StructuralTypeKey(t)) << t->Describe();

  const Type* t = NumberType();
  // Number has depth 1, so the first list has depth 2. At the limit the encoding is one 05 for
  // each list and a final 01, which makes its size equal to the depth.
  for (uint32_t depth = 2; depth <= kMaxTypeDepth; depth++) {
    t = MakeListType(t);
    ASSERT_EQ(t->Depth(), depth);
  }
  EXPECT_EQ(t->Serialization().size(), size_t{kMaxTypeDepth});
  EXPECT_TRUE(Raises([&] { MakeListType(t); }, "a type nested deeper than 999 levels"));
  EXPECT_THROW(MakeStructType("T", {"f"}, {t}), InvalidArgumentError);
  // A type is one deeper than its deepest member: Number is 1, the list 2, the map 3. The
  // shallower key does not matter.
  EXPECT_EQ(MakeMapType(StringType(), MakeListType(NumberType()))->Depth(), 3u);
}

}  // namespace
}  // namespace tarn
