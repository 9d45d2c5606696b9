#include "tarn/tree/sequence_chunker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/collections/list.h"
#include "tarn/testing/test_support.h"
#include "tarn/testing/tree_shape_test_helpers.h"
#include "tarn/tree/boundary_checker.h"
#include "tarn/tree/indexed_meta_sequence.h"
#include "tarn/tree/list_leaf_sequence.h"
#include "tarn/tree/sequence_cursor.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::FailureText;
using testutil::LeavesOf;
using testutil::NodeInfo;
using testutil::NodesAt;
using testutil::NumberValues;
using testutil::TreeHeight;

// A checker that says "boundary" after the items whose 1-based counts are
// listed in its script. The scripts of the checkers made by
// ScriptedChecker() are taken from gScripts, one per level, in order.
class ScriptedBoundaryChecker final : public BoundaryChecker {
 public:
  explicit ScriptedBoundaryChecker(std::set<int> at) : at_(std::move(at)) {}
  int64_t WindowSize() const override { return 1; }
  bool Write(const SequenceItem&) override { return at_.count(++n_) > 0; }

 private:
  std::set<int> at_;
  int n_ = 0;
};

std::vector<std::set<int>> gScripts;
size_t gNextScript = 0;

BoundaryCheckerPtr ScriptedChecker() {
  std::set<int> at = gNextScript < gScripts.size() ? gScripts[gNextScript] : std::set<int>{};
  ++gNextScript;
  return std::make_unique<ScriptedBoundaryChecker>(std::move(at));
}

// A list chunker whose levels cut where the scripts say (leaves first).
SequenceChunkerPtr ScriptedListChunker(std::vector<std::set<int>> scripts) {
  gScripts = std::move(scripts);
  gNextScript = 0;
  return NewEmptySequenceChunker(MakeListLeafChunkFn(nullptr, nullptr),
                                 NewIndexedMetaSequenceChunkFn(kListKind, nullptr, nullptr),
                                 ScriptedChecker(), ScriptedChecker);
}

SequencePtr BuildScripted(int items, std::vector<std::set<int>> scripts) {
  auto ch = ScriptedListChunker(std::move(scripts));
  for (int i = 0; i < items; ++i) ch->Append(Number(i));
  return ch->Done();
}

TEST(SequenceChunker, DoneWithNothingAppendedGivesAnEmptyLeaf) {
  SequencePtr root = BuildScripted(0, {});
  EXPECT_EQ(root->SeqKind(), SequenceKind::kListLeaf);
  EXPECT_EQ(root->SeqLen(), 0);
}

TEST(SequenceChunker, RootShapeCollapsesSingleChildLevels) {
  struct Case {
    const char* name;
    int items;
    std::vector<std::set<int>> scripts;
    int height;        // of the returned root
    int64_t root_len;  // items of the returned root
  };
  const Case cases[] = {
      {"no boundary: one leaf", 5, {{}}, 1, 5},
      {"boundary after the last item only: the leaf", 5, {{5}}, 1, 5},
      {"two leaves under one node", 6, {{3}}, 2, 2},
      {"two leaves, the last one closed too", 6, {{3, 6}}, 2, 2},
      // The leaf level closes twice, its parent closes after its second
      // tuple and so makes a third level holding one tuple: that level goes.
      {"single-tuple top level removed", 6, {{3, 6}, {2}}, 2, 2},
      // Every level closes after its single item: down to the leaf.
      {"chain of single children", 4, {{4}, {1}, {1}}, 1, 4},
  };
  for (const Case& c : cases) {
    SequencePtr root = BuildScripted(c.items, c.scripts);
    EXPECT_EQ(TreeHeight(root), c.height) << c.name;
    EXPECT_EQ(root->SeqLen(), c.root_len) << c.name;
    EXPECT_EQ(root->NumLeaves(), static_cast<uint64_t>(c.items)) << c.name;
  }
}

TEST(SequenceChunker, MisuseRaises) {
  auto ch = ScriptedListChunker({});
  EXPECT_NE(FailureText([&] { ch->Append(Value()); }), "");
  EXPECT_NE(FailureText([&] { ch->Append(MapEntry{}); }), "");
  ch->Append(Number(1));
  ch->Done();
  EXPECT_NE(FailureText([&] { ch->Done(); }), "");

  EXPECT_NE(FailureText([] {
              NewEmptySequenceChunker(
                  nullptr, NewIndexedMetaSequenceChunkFn(kListKind, nullptr, nullptr),
                  NewListLeafBoundaryChecker(), NewIndexedMetaSequenceBoundaryChecker);
            }),
            "");
  EXPECT_NE(FailureText([] {
              NewEmptySequenceChunker(MakeListLeafChunkFn(nullptr, nullptr),
                                      NewIndexedMetaSequenceChunkFn(kListKind, nullptr, nullptr),
                                      nullptr, NewIndexedMetaSequenceBoundaryChecker);
            }),
            "");
  EXPECT_NE(FailureText([] {
              NewEmptySequenceChunker(MakeListLeafChunkFn(nullptr, nullptr),
                                      NewIndexedMetaSequenceChunkFn(kListKind, nullptr, nullptr),
                                      NewListLeafBoundaryChecker(), nullptr);
            }),
            "");
}

// Counts the nodes a chunk function makes, and their leaf items.
struct ChunkCount {
  int nodes = 0;
  uint64_t items = 0;
};

MakeChunkFn Counting(MakeChunkFn f, ChunkCount* c) {
  return [f = std::move(f), c](std::vector<SequenceItem>& items) {
    auto r = f(items);
    c->nodes++;
    c->items += r.second->NumLeaves();
    return r;
  };
}

// A list edit through the chunker with the leaf and meta chunk functions
// counted.
SequencePtr CountedListEdit(const SequencePtr& root, uint64_t idx, uint64_t skip,
                            const std::vector<Value>& add, ChunkCount* leaves, ChunkCount* metas) {
  auto ch = NewSequenceChunker(
      NewCursorAtIndex(root, idx), Counting(MakeListLeafChunkFn(nullptr, nullptr), leaves),
      Counting(NewIndexedMetaSequenceChunkFn(kListKind, nullptr, nullptr), metas),
      NewListLeafBoundaryChecker(), NewIndexedMetaSequenceBoundaryChecker);
  for (uint64_t i = 0; i < skip; ++i) ch->Skip();
  for (const Value& v : add) ch->Append(v);
  return ch->Done();
}

TEST(SequenceChunker, AnEditRemakesOnlyTheLeavesAroundIt) {
  const SequencePtr old = NewList(NumberValues(10000)).Sequence();
  ASSERT_GE(TreeHeight(old), 2);
  const std::vector<NodeInfo> before = LeavesOf(old);

  ChunkCount leaves, metas;
  SequencePtr edited = CountedListEdit(old, 1000, 1, {String("replaced")}, &leaves, &metas);

  std::vector<Value> want = NumberValues(10000);
  want[1000] = String("replaced");
  ASSERT_EQ(NewList(edited).Hash(), NewList(want).Hash());

  // From the start of the leaf holding item 1000 up to the first old leaf
  // that starts after item 1064 (one 64-item window past the edit).
  uint64_t from = 0, to = 0;
  for (const NodeInfo& l : before) {
    if (l.start <= 1000) from = l.start;
    if (l.start > 1064) {
      to = l.start;
      break;
    }
  }
  ASSERT_GT(to, from);
  EXPECT_EQ(leaves.items, to - from);

  const std::vector<NodeInfo> after = LeavesOf(edited);
  int remade = 0;
  for (const NodeInfo& l : after) {
    if (l.start >= from && l.start < to) {
      remade++;
      continue;
    }
    // Every leaf outside the range is an old leaf at its old place.
    bool kept = false;
    for (const NodeInfo& o : before) kept |= o.start == l.start && o.h == l.h;
    EXPECT_TRUE(kept) << "leaf at " << l.start;
  }
  EXPECT_EQ(leaves.nodes, remade);
  // Above the leaves only the nodes on the path are made again (with their
  // neighbours when a boundary moves): a handful, not a level's worth.
  EXPECT_LE(metas.nodes, 2 * TreeHeight(edited));
}

TEST(SequenceChunker, ResumingAtACursorWithoutEditsRebuildsTheSameTree) {
  const SequencePtr old = NewList(NumberValues(5000)).Sequence();
  const Hash want = NewList(old).Hash();
  for (uint64_t idx : {uint64_t{0}, uint64_t{1}, uint64_t{63}, uint64_t{64}, uint64_t{2500},
                       uint64_t{4999}, uint64_t{5000}}) {
    ChunkCount leaves, metas;
    auto ch = NewSequenceChunker(
        NewCursorAtIndex(old, idx), Counting(MakeListLeafChunkFn(nullptr, nullptr), &leaves),
        Counting(NewIndexedMetaSequenceChunkFn(kListKind, nullptr, nullptr), &metas),
        NewListLeafBoundaryChecker(), NewIndexedMetaSequenceBoundaryChecker);
    EXPECT_EQ(NewList(ch->Done()).Hash(), want) << idx;
    EXPECT_LE(leaves.nodes, 3) << idx;
  }
}

TEST(SequenceChunker, SkippingEveryItemGivesTheEmptyCollection) {
  const Hash empty = NewList().Hash();
  for (int n : {1, 10, 3000}) {
    const SequencePtr old = NewList(NumberValues(n)).Sequence();
    ChunkCount leaves, metas;
    SequencePtr root = CountedListEdit(old, 0, static_cast<uint64_t>(n), {}, &leaves, &metas);
    EXPECT_EQ(root->SeqLen(), 0) << n;
    EXPECT_EQ(NewList(root).Hash(), empty) << n;
  }
}

// One memo serves every leaf of a chunk function: leaves of one type, of
// several, of another single type and of one with a null value in turn.
// Each answer is the type of that leaf's own values, in order of first
// appearance, whatever the leaf before it held.
TEST(LeafTypeMemo, EachLeafGetsTheTypeOfItsOwnValues) {
  const Value n = Number(1), s = String("a"), b = Bool(true);
  struct Tc {
    std::vector<Value> values;
    const Type* want_elem;
    bool want_no_chunks;
  };
  const Ref r = NewRef(Number(2));
  const Tc cases[] = {
      {{n, n, n}, NumberType(), true},
      {{n, s, n}, MakeUnionType({NumberType(), StringType()}), true},
      {{s, s}, StringType(), true},
      {{s, n}, MakeUnionType({StringType(), NumberType()}), true},
      {{b}, BoolType(), true},
      {{r, r}, r.Type(), false},
      {{n}, NumberType(), true},
  };
  LeafTypeMemo list_memo, map_memo;
  for (const Tc& c : cases) {
    LeafTypeMemo::LeafType lt = list_memo.ListOrSet(kListKind, c.values);
    EXPECT_EQ(lt.t, MakeListType(c.want_elem));
    EXPECT_EQ(lt.no_chunks, c.want_no_chunks);
    // As map keys, with the same values as values, reversed.
    std::vector<MapEntry> entries;
    for (size_t i = 0; i < c.values.size(); ++i) {
      entries.push_back(MapEntry{c.values[i], c.values[c.values.size() - 1 - i]});
    }
    lt = map_memo.Map(entries);
    std::vector<const Type*> value_types;
    for (auto it = c.values.rbegin(); it != c.values.rend(); ++it) {
      if (std::find(value_types.begin(), value_types.end(), it->Type()) == value_types.end())
        value_types.push_back(it->Type());
    }
    EXPECT_EQ(lt.t, MakeMapType(c.want_elem, MakeUnionType(value_types)));
    EXPECT_EQ(lt.no_chunks, c.want_no_chunks);
  }
  EXPECT_TRUE(
      testutil::Raises([&] { list_memo.ListOrSet(kListKind, {n, Value()}); }, "null value"));
  EXPECT_TRUE(testutil::Raises([&] { list_memo.ListOrSet(kSetKind, {Value()}); }, "null value"));
  EXPECT_TRUE(testutil::Raises([&] { map_memo.Map({MapEntry{n, n}, MapEntry{n, Value()}}); },
                               "null key or value"));
}

}  // namespace
}  // namespace tarn
