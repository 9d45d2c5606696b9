#include "tarn/db/pull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <thread>
#include <unordered_set>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/codec/decode.h"
#include "tarn/codec/human_readable.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/db/caching_chunk_haver.h"
#include "tarn/db/dataset.h"
#include "tarn/db/internal/pull_planning.h"
#include "tarn/db/local_database.h"
#include "tarn/db/ref_heap.h"
#include "tarn/store/value_store.h"
#include "tarn/testing/chunk_graph.h"
#include "tarn/testing/counting_batch_store.h"
#include "tarn/testing/counting_chunk_store.h"
#include "tarn/testing/test_support.h"
#include "tarn/testing/tree_shape_test_helpers.h"
#include "tarn/util/sync/channel.h"

namespace tarn {
namespace {

using testutil::CountingChunkStore;
using testutil::NumberValues;
using testutil::Raises;
using testutil::ReachableSet;
using HashSet = std::unordered_set<Hash>;

// A ref of height `height` to the chunk named by the hash of `name`.
Ref RefTo(int name, uint64_t height) {
  return ConstructRef(MakeRefType(NumberType()), Hash::FromData(std::to_string(name)), height);
}

std::vector<Ref> Sorted(std::vector<Ref> refs) {
  std::sort(refs.begin(), refs.end(), HeapOrder);
  return refs;
}

TEST(RefHeap, TallestFirstThenSmallestHash) {
  std::vector<Ref> refs;
  for (int i = 0; i < 60; ++i) refs.push_back(RefTo(i, 1 + i % 4));
  std::shuffle(refs.begin(), refs.end(), std::mt19937(7));
  RefHeap heap, whole;
  for (const Ref& r : refs) heap.Push(r);
  for (const Ref& r : refs) whole.Push(r);
  EXPECT_EQ(heap.Len(), 60u);
  // Taking all at once gives what popping them one by one gives.
  const std::vector<Ref> all = whole.TakeAll();
  EXPECT_TRUE(whole.Empty());
  ASSERT_EQ(all.size(), refs.size());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(all[i].Equals(Sorted(refs)[i])) << i;
  // Removal at an array position keeps the order of the rest.
  const Ref removed = heap.Remove(17);
  refs.erase(
      std::find_if(refs.begin(), refs.end(), [&](const Ref& r) { return r.Equals(removed); }));
  std::vector<Ref> out;
  while (!heap.Empty()) {
    EXPECT_TRUE(heap.Peek().Equals(heap.PeekAt(0)));
    out.push_back(heap.Pop());
  }
  const std::vector<Ref> want = Sorted(refs);
  ASSERT_EQ(out.size(), want.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_TRUE(out[i].Equals(want[i])) << i;
  for (size_t i = 1; i < out.size(); ++i) {
    EXPECT_TRUE(
        out[i - 1].Height() > out[i].Height() ||
        (out[i - 1].Height() == out[i].Height() && out[i - 1].TargetHash() < out[i].TargetHash()));
  }
  // Past the end: the zero ref, height 0 and the empty hash.
  EXPECT_TRUE(heap.Peek().IsNull());
  EXPECT_EQ(RefHeight(heap.PeekAt(5)), 0u);
  EXPECT_EQ(RefTarget(heap.Peek()), kEmptyHash);
  EXPECT_TRUE(HeapOrder(RefTo(1, 1), Ref()));
  EXPECT_FALSE(HeapOrder(Ref(), RefTo(1, 1)));
  EXPECT_THROW(heap.Pop(), InvariantError);
}

// Random queues of refs at a few heights, with many refs on both sides:
// every pass takes the tallest level, and every ref both sides hold at one
// height is found common, whatever the heaps' array order.
TEST(PullPlanning, EachPassTakesTheTallestLevelAndFindsEveryCommonRef) {
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    RefHeap src_q, sink_q;
    std::vector<Ref> src_refs, sink_refs;
    for (int i = 0; i < 80; ++i) {
      const Ref r = RefTo(i, 1 + rng() % 3);
      const int where = rng() % 3;  // source, sink or both
      if (where != 1) src_refs.push_back(r);
      if (where != 0) sink_refs.push_back(r);
      // Copies of a ref on one side are taken once.
      if (where == 0 && rng() % 4 == 0) src_refs.push_back(r);
      if (where == 1 && rng() % 4 == 0) sink_refs.push_back(r);
    }
    std::shuffle(src_refs.begin(), src_refs.end(), rng);
    std::shuffle(sink_refs.begin(), sink_refs.end(), rng);
    for (const Ref& r : src_refs) src_q.Push(r);
    for (const Ref& r : sink_refs) sink_q.Push(r);
    auto names = [](const std::vector<Ref>& refs) {
      std::vector<Hash> hs;
      for (const Ref& r : refs) hs.push_back(r.TargetHash());
      return hs;
    };
    const std::vector<Hash> src_names = names(src_refs), sink_names = names(sink_refs);
    const HashSet on_src(src_names.begin(), src_names.end());
    const HashSet on_sink(sink_names.begin(), sink_names.end());

    HashSet seen;
    uint64_t last_height = UINT64_MAX;
    while (!src_q.Empty() || !sink_q.Empty()) {
      const uint64_t tallest = std::max(RefHeight(src_q.Peek()), RefHeight(sink_q.Peek()));
      internal::PlannedWork w = internal::PlanWork(src_q, sink_q);
      ASSERT_LT(tallest, last_height);
      last_height = tallest;
      for (auto [refs, src, sink] :
           {std::tuple{&w.src, true, false}, std::tuple{&w.sink, false, true},
            std::tuple{&w.com, true, true}}) {
        EXPECT_EQ(names(*refs), names(Sorted(*refs)));
        for (const Ref& r : *refs) {
          EXPECT_EQ(r.Height(), tallest);
          EXPECT_TRUE(seen.insert(r.TargetHash()).second) << "planned twice";
          EXPECT_EQ(on_src.count(r.TargetHash()) == 1, src);
          EXPECT_EQ(on_sink.count(r.TargetHash()) == 1, sink);
        }
      }
    }
    HashSet all = on_src;
    all.insert(on_sink.begin(), on_sink.end());
    EXPECT_EQ(seen, all);
  }
}

TEST(PullPlanning, RefsToOneChunkOfDifferentTypesAreCorruptData) {
  RefHeap src_q, sink_q;
  const Hash h = Hash::FromData("x");
  src_q.Push(ConstructRef(MakeRefType(NumberType()), h, 2));
  sink_q.Push(ConstructRef(MakeRefType(StringType()), h, 2));
  EXPECT_THROW(internal::PlanWork(src_q, sink_q), CorruptDataError);
}

// A database over a counting chunk store.
struct Side {
  std::shared_ptr<CountingChunkStore> cs = std::make_shared<CountingChunkStore>();
  DatabasePtr db = NewDatabase(cs);
  Dataset ds = NewDataset(db, "test");

  Dataset Commit(const Value& v) {
    CommitResult<Dataset> r = ds.Commit(v);
    EXPECT_TRUE(r.Ok());
    ds = r.value;
    return ds;
  }
  HashSet Reachable(const Ref& r) { return ReachableSet(cs->inner, r.TargetHash()); }
  HashSet Gets() {
    std::vector<Hash> v = cs->GotHashes();
    return {v.begin(), v.end()};
  }
  // What was put, but for the datasets map of a commit.
  HashSet PutsBesideTheRoot() {
    HashSet out;
    for (const Hash& h : cs->PutHashes()) {
      if (h != cs->Root()) out.insert(h);
    }
    return out;
  }
};

HashSet Minus(const HashSet& a, const HashSet& b) {
  HashSet out;
  for (const Hash& h : a) {
    if (!b.count(h)) out.insert(h);
  }
  return out;
}

Map BigMap(int entries) { return NewMap(NumberValues(2 * entries)); }

TEST(Pull, IntoAnEmptySinkCopiesExactlyTheChunksReachableFromTheCommit) {
  Side src;
  src.Commit(BigMap(5000));
  Map m(src.ds.HeadValue());
  const Ref head = src.Commit(m.Set(Number(42), String("changed"))).HeadRef();
  const HashSet reachable = src.Reachable(head);
  ASSERT_GT(reachable.size(), 20u);

  for (int concurrency : {1, 4}) {
    Side sink;
    src.cs->ResetRecords();
    CommitResult<Dataset> r = NewDataset(sink.db, "pulled").Pull(src.db, head, concurrency);
    ASSERT_TRUE(r.Ok());
    // The head is the source's commit itself.
    EXPECT_TRUE(r.value.HeadRef().Equals(head));
    EXPECT_EQ(r.value.HeadRef().TargetHash(), head.TargetHash());
    // Each chunk read from the source once and copied once; nothing else.
    EXPECT_EQ(src.Gets(), reachable);
    EXPECT_EQ(src.cs->GotHashes().size(), reachable.size());
    EXPECT_EQ(sink.PutsBesideTheRoot(), reachable);
    EXPECT_EQ(sink.cs->PutHashes().size(), reachable.size() + 1);
    EXPECT_EQ(sink.cs->inner.Len(), reachable.size() + 1);
    // The pulled history reads back in the sink alone.
    Dataset fresh = NewDataset(NewDatabase(sink.cs), "pulled");
    EXPECT_TRUE(Map(fresh.HeadValue()).Get(Number(42)).Equals(String("changed")));
    Struct parent(Ref(Set(fresh.Head().Get("parents")).First()).TargetValue(*fresh.Database()));
    EXPECT_EQ(Map(parent.Get("value")).Len(), 5000u);
  }
}

TEST(Pull, ANewCommitOnTopOfTheSinkHeadCopiesOnlyItsNewChunks) {
  Side src, sink;
  const Ref first = src.Commit(BigMap(20000)).HeadRef();
  Dataset pulled = NewDataset(sink.db, "test").Pull(src.db, first, 4).value;
  Map m(src.ds.HeadValue());
  const Ref second = src.Commit(m.Set(Number(20000), Number(-1))).HeadRef();
  const HashSet fresh = Minus(src.Reachable(second), src.Reachable(first));
  ASSERT_GT(fresh.size(), 2u);
  ASSERT_LT(fresh.size(), 10u);

  src.cs->ResetRecords();
  sink.cs->ResetRecords();
  const Hash root_before = sink.cs->Root();
  CommitResult<Dataset> r = pulled.Pull(src.db, second, 4);
  const std::vector<Hash> sink_reads = sink.cs->GotHashes();
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.value.HeadRef().TargetHash(), second.TargetHash());
  // The source is read for the new chunks only, none of the shared history.
  EXPECT_EQ(src.Gets(), fresh);
  EXPECT_EQ(src.cs->GotHashes().size(), fresh.size());
  EXPECT_EQ(sink.PutsBesideTheRoot(), fresh);
  // The sink reads its datasets map, the pulled commit as it becomes the
  // head, and at most the old version of each new chunk: its history below
  // the edit's path is not walked.
  const HashSet old = src.Reachable(first);
  size_t old_reads = 0;
  for (const Hash& h : sink_reads) {
    if (h == root_before || h == second.TargetHash()) continue;
    EXPECT_TRUE(old.count(h)) << h;
    old_reads++;
  }
  EXPECT_LE(old_reads, fresh.size() - 1);
}

TEST(Pull, SourceEqualToTheSinkHeadCopiesNothing) {
  Side src;
  const Ref head = src.Commit(BigMap(3000)).HeadRef();
  Side sink;
  Dataset pulled = NewDataset(sink.db, "test").Pull(src.db, head, 2).value;
  src.cs->ResetRecords();
  sink.cs->ResetRecords();
  const int src_has = src.cs->has_calls.load();

  // The dataset's pull returns at once.
  CommitResult<Dataset> again = pulled.Pull(src.db, head, 2);
  EXPECT_TRUE(again.Ok());
  EXPECT_TRUE(again.value.HeadRef().Equals(head));
  EXPECT_TRUE(src.cs->GotHashes().empty());
  EXPECT_EQ(src.cs->has_calls.load(), src_has);
  EXPECT_TRUE(sink.cs->PutHashes().empty());
  // Finding the head took the datasets map, nothing more.
  EXPECT_EQ(sink.cs->GotHashes(), std::vector<Hash>{sink.cs->Root()});
  sink.cs->ResetRecords();

  // The walk itself finds it common and, as the sink's head, reads at most
  // its commit from the sink.
  Pull(src.db, NewDatabase(sink.cs), head, head, 2);
  EXPECT_TRUE(src.cs->GotHashes().empty());
  EXPECT_TRUE(sink.cs->PutHashes().empty());
  EXPECT_LE(sink.cs->GotHashes().size(), 1u);
}

TEST(Pull, CommitRacingWithThePullIsRetriedOrReportedAsAMerge) {
  Side src;
  const Ref head = src.Commit(BigMap(500)).HeadRef();
  for (const char* racer : {"other", "test"}) {
    Side sink;
    // Just before the pull's root swap, another database object commits.
    sink.cs->before_update_root = [&] {
      Dataset rival = NewDataset(NewDatabase(sink.cs), racer);
      ASSERT_TRUE(rival.Commit(String("rival")).Ok());
    };
    CommitResult<Dataset> r = NewDataset(sink.db, "test").Pull(src.db, head, 2);
    Dataset now = NewDataset(NewDatabase(sink.cs), "test");
    if (std::string(racer) == "other") {
      // The swap is lost, and retried on the newest root: both commits land.
      EXPECT_TRUE(r.Ok());
      EXPECT_TRUE(now.HeadRef().Equals(head));
      EXPECT_TRUE(NewDataset(NewDatabase(sink.cs), "other").HeadValue().Equals(String("rival")));
    } else {
      // The dataset's head is now a commit the pulled one does not descend
      // from: a merge is needed, and the rival stays the head.
      EXPECT_EQ(r.status, CommitStatus::kMergeNeeded);
      EXPECT_TRUE(now.HeadValue().Equals(String("rival")));
    }
  }
}

TEST(Pull, HeadMustBeACommitThatTheSinkHolds) {
  Side src;
  const Ref list = src.db->WriteValue(NewList(NumberValues(3)));
  src.db->WriteValue(Number(7));
  Side sink;
  try {
    NewDataset(sink.db, "test").Pull(src.db, list, 2);
    ADD_FAILURE() << "pulled a list as a head";
  } catch (const InvalidArgumentError& e) {
    EXPECT_EQ(e.Message(), "Not a commit: " + HumanReadableText(NewList(NumberValues(3))));
  }
  // A sink that drops what it is given.
  class Dropping final : public ChunkStore {
   public:
    Chunk Get(const Hash& h) override { return inner.Get(h); }
    bool Has(const Hash& h) override { return inner.Has(h); }
    void Put(const Chunk&) override {}
    BackpressureError PutMany(const std::vector<Chunk>&) override { return {}; }
    Hash Root() override { return inner.Root(); }
    bool UpdateRoot(const Hash& c, const Hash& l) override { return inner.UpdateRoot(c, l); }
    std::string Version() override { return kTarnVersion; }
    void Close() override {}
    MemoryStore inner;
  };
  const Ref commit = src.Commit(Number(1)).HeadRef();
  try {
    NewDataset(NewDatabase(std::make_shared<Dropping>()), "test").Pull(src.db, commit, 1);
    ADD_FAILURE() << "a head that is not there";
  } catch (const MissingChunkError& e) {
    EXPECT_EQ(e.Message(), commit.TargetHash().ToString() + " not found");
  }
}

TEST(Pull, ReadOfTheHeadBeforeThePullDoesNotHideIt) {
  Side src;
  const Ref head = src.Commit(BigMap(100)).HeadRef();
  Side sink;
  EXPECT_TRUE(sink.db->ReadValue(head.TargetHash()).IsNull());  // remembered as absent
  EXPECT_FALSE(sink.db->Has(head.TargetHash()));
  CommitResult<Dataset> r = NewDataset(sink.db, "test").Pull(src.db, head, 2);
  ASSERT_TRUE(r.Ok());
  EXPECT_TRUE(sink.db->Has(head.TargetHash()));
  EXPECT_FALSE(sink.db->ReadValue(head.TargetHash()).IsNull());
}

TEST(Pull, ProgressCountsRefsAndCopiedBytes) {
  Side src;
  const Ref head = src.Commit(BigMap(3000)).HeadRef();
  uint64_t bytes = 0;
  for (const Hash& h : src.Reachable(head)) bytes += src.cs->inner.Get(h).Data().size();

  Side sink;
  Channel<PullProgress> progress(0);
  std::vector<PullProgress> reports;
  std::thread reader([&] {
    while (std::optional<PullProgress> p = progress.Receive()) reports.push_back(*p);
  });
  Pull(src.db, sink.db, head, Ref(), 3, &progress);
  progress.Close();
  reader.join();

  ASSERT_FALSE(reports.empty());
  // First: the head planned, nothing done.
  EXPECT_EQ(reports[0].known_count, 1u);
  EXPECT_EQ(reports[0].done_count, 0u);
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].done_count, reports[i - 1].done_count);
    EXPECT_LE(reports[i].done_count, reports[i - 1].done_count + 1);
    EXPECT_GE(reports[i].done_bytes, reports[i - 1].done_bytes);
    EXPECT_LE(reports[i].done_count, reports[i].known_count);
  }
  // Every ref finished, each chunk copied once.
  const HashSet reachable = src.Reachable(head);
  EXPECT_EQ(reports.back().done_count, reachable.size());
  EXPECT_EQ(reports.back().known_count, reachable.size());
  EXPECT_EQ(reports.back().done_bytes, bytes);
}

// The sink's batch store is given, as hints, the sink chunks through which
// every ref from a copied chunk to a chunk the sink already held can be
// checked.
TEST(Pull, HintsNameTheSinkChunksThatReferToWhatWasNotCopied) {
  Side src;
  const Ref first = src.Commit(BigMap(20000)).HeadRef();
  auto sink_cs = std::make_shared<MemoryStore>();
  auto bs = std::make_shared<testutil::CountingBatchStore>(sink_cs);
  DatabasePtr sink_db = std::make_shared<LocalDatabase>(
      DatabaseShared{std::make_shared<CachingChunkHaver>(sink_cs), NewValueStore(bs), sink_cs},
      sink_cs->Root());
  Dataset pulled = NewDataset(sink_db, "test").Pull(src.db, first, 2).value;
  Map m(src.ds.HeadValue());
  const Ref second =
      src.Commit(m.Set(Number(0), Number(-1)).Set(Number(39998), Number(-1))).HeadRef();
  const HashSet copied = Minus(src.Reachable(second), src.Reachable(first));
  bs->ClearAddedHints();
  ASSERT_TRUE(pulled.Pull(src.db, second, 2).Ok());

  const Hints hints = bs->AddedHints();
  ASSERT_FALSE(hints.empty());
  HashSet known_through_hints;
  for (const Hash& h : hints) {
    ASSERT_TRUE(sink_cs->Has(h));
    for (const Ref& r : DecodeValue(sink_cs->Get(h), nullptr).Chunks()) {
      known_through_hints.insert(r.TargetHash());
    }
  }
  size_t checked = 0;
  for (const Hash& h : copied) {
    for (const Ref& r : DecodeValue(src.cs->inner.Get(h), nullptr).Chunks()) {
      if (copied.count(r.TargetHash()) || r.TargetHash() == first.TargetHash()) continue;
      EXPECT_TRUE(known_through_hints.count(r.TargetHash())) << r.TargetHash();
      checked++;
    }
  }
  EXPECT_GT(checked, 10u);
}

TEST(Pull, BadSourceChunksFailThePullAndTheSinkStaysUsable) {
  Side src;
  const Ref head = src.Commit(BigMap(3000)).HeadRef();
  std::vector<Hash> chunks = testutil::ReachableChunks(src.cs->inner, head.TargetHash());
  const Hash leaf = chunks.front();  // children come first: a leaf
  struct Case {
    const char* name;
    bool drop;  // else its bytes are changed
    std::string message;
  } cases[] = {
      {"missing", true, "Expected decoded chunk to be non-nil."},
      {"altered", false, "its bytes hash to"},
  };
  for (const Case& k : cases) {
    auto bad = std::make_shared<MemoryStore>();
    for (const Hash& h : chunks) {
      if (h != leaf) {
        bad->Put(src.cs->inner.Get(h));
      } else if (!k.drop) {
        bad->Put(Chunk(h, std::make_shared<const std::string>("\x01junk")));
      }
    }
    Side sink;
    Dataset ds = NewDataset(sink.db, "test");
    EXPECT_TRUE(Raises([&] { ds.Pull(NewDatabase(bad), head, 4); }, k.message)) << k.name;
    // What the failed pull left in the sink has its whole graph there, so
    // pulling again walks down to the bad chunk again.
    EXPECT_FALSE(sink.cs->inner.Has(leaf));
    for (const Hash& h : sink.cs->PutHashes()) {
      EXPECT_NO_THROW(ReachableSet(sink.cs->inner, h)) << k.name;
    }
    EXPECT_TRUE(Raises([&] { ds.Pull(NewDatabase(bad), head, 4); }, leaf.ToString())) << k.name;
    CommitResult<Dataset> good = ds.Pull(src.db, head, 4);
    EXPECT_TRUE(good.Ok()) << k.name;
    EXPECT_EQ(ReachableSet(sink.cs->inner, head.TargetHash()), src.Reachable(head));
    EXPECT_EQ(Map(good.value.HeadValue()).Len(), 3000u);
  }
  EXPECT_THROW(Pull(src.db, src.db, head, Ref(), 0), InvalidArgumentError);
  EXPECT_THROW(Pull(src.db, src.db, Ref(), Ref(), 1), InvalidArgumentError);
}

}  // namespace
}  // namespace tarn
