/*
 * Commits through dataset handles over a shared in-memory store and checks the heads, parents and
 * statuses that result. Each commit takes its parent from the handle's own snapshot and returns a
 * new handle, so a test moves forward by using the returned one and plays a stale writer by
 * keeping the old one. Opening a second database object on the same store stands for another
 * program, and the last test does this from several threads at once. Success is read back from the
 * commits themselves, by following their parents from the head.
 */
#include "tarn/db/dataset.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <set>
#include <thread>
#include <vector>

#include "tarn/base/format.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/collections/list.h"
#include "tarn/collections/set.h"
#include "tarn/db/commit.h"
#include "tarn/testing/test_support.h"

namespace tarn {
namespace {

using testutil::Raises;

// Each call opens a separate database object, so two datasets made from one store share its root
// but not their snapshots or what they have read.
Dataset FreshDataset(const std::shared_ptr<MemoryStore>& cs, const char* id = "test") {
  return NewDataset(NewDatabase(cs), id);
}

Dataset CommitOk(const Dataset& ds, const Value& v) {
  CommitResult<Dataset> r = ds.Commit(v);
  EXPECT_EQ(r.status, CommitStatus::kOk) << CommitStatusText(r.status);
  return r.value;
}

Set ParentsOf(const Struct& c) { return Set(c.Get("parents")); }

TEST(Dataset, NamesAreCheckedWhole) {
  DatabasePtr db = NewDatabase(NewMemoryStore());
  for (const char* ok : {"test", "a", "Z9", "a-b_c", "a/b", "/lead", "trail/", "--", "_"}) {
    EXPECT_EQ(NewDataset(db, ok).ID(), ok);
  }
  // Most of these have valid characters around the bad one, so a match of just a part of the name
  // would accept them.
  for (const char* bad : {"", "a b", "a.b", "a:b", "caf\xC3\xA9", "tab\t", "new\nline"}) {
    try {
      NewDataset(db, bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const InvalidArgumentError& e) {
      // Ids with bytes outside printable ASCII are shown quoted and escaped,
      // so the text holds no tab, line break or stray byte.
      const std::string id = bad;
      const bool printable = std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return c >= 0x20 && c < 0x7f;
      });
      // For example, "a b" and the empty name appear as they are, while the name with a tab
      // appears quoted and escaped.
      EXPECT_EQ(e.Message(), "Invalid dataset ID: " + (printable ? id : Quote(id)));
    }
  }
}

TEST(Dataset, CommitsChainTheirParents) {
  auto cs = NewMemoryStore();
  Dataset ds0 = FreshDataset(cs);
  Dataset ds1 = CommitOk(ds0, Number(1));
  EXPECT_TRUE(ParentsOf(ds1.Head()).Empty());
  EXPECT_TRUE(ds1.HeadValue().Equals(Number(1)));

  // Same value as before, but the parent set now holds the first commit, so the content and with
  // it the hash differ.
  Dataset ds2 = CommitOk(ds1, Number(1));
  Set parents = ParentsOf(ds2.Head());
  ASSERT_EQ(parents.Len(), 1u);
  EXPECT_TRUE(parents.Has(ds1.HeadRef()));
  // The same value twice gives two commits.
  EXPECT_FALSE(ds2.HeadRef().Equals(ds1.HeadRef()));
  EXPECT_TRUE(ds2.HeadValue().Equals(Number(1)));

  // Earlier datasets keep their snapshots.
  EXPECT_TRUE(ds1.Head().Equals(ds1.Head()));
  EXPECT_TRUE(ds1.HeadRef().Equals(Ref(parents.First())));
  // ds0 dates from before the first commit and still has no head, although the store holds two
  // commits by now.
  EXPECT_TRUE(Raises([&] { ds0.HeadValue(); }, "Dataset \"test\" does not exist"));
  EXPECT_TRUE(Raises([&] { ds0.Head(); }, "Dataset \"test\" does not exist"));
  EXPECT_TRUE(Raises([&] { ds0.HeadRef(); }, "Dataset \"test\" does not exist"));
  EXPECT_FALSE(ds0.MaybeHeadValue());
  std::optional<Value> v = ds2.MaybeHeadValue();
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->Equals(Number(1)));
  EXPECT_FALSE(ds0.MaybeHead().has_value());
  EXPECT_TRUE(ds2.MaybeHeadRef().has_value());
}

TEST(Dataset, CommitOnAFreshlyOpenedDatabaseKnowsTheHead) {
  auto cs = NewMemoryStore();
  Dataset first = CommitOk(FreshDataset(cs), String("one"));
  // This database object has not seen the first commit. Commit reads the head before referring to
  // it, without which the reference check would refuse the new commit.
  Dataset second = CommitOk(FreshDataset(cs), String("two"));
  EXPECT_TRUE(ParentsOf(second.Head()).Has(first.HeadRef()));
  EXPECT_TRUE(FreshDataset(cs).HeadValue().Equals(String("two")));
}

TEST(Dataset, StaleDatasetGetsMergeNeededAndItsSuccessorCommits) {
  auto cs = NewMemoryStore();
  Dataset a = CommitOk(FreshDataset(cs), Number(1));
  Dataset b = CommitOk(FreshDataset(cs), Number(2));
  // a still names commit 1 as head, which is no longer the head.
  auto [a2, err] = a.Commit(Number(3));
  EXPECT_EQ(err, CommitStatus::kMergeNeeded);
  // The refused commit returns a dataset on the newest root, where the head is 2. The retry
  // through it therefore gets b's commit as parent and succeeds.
  EXPECT_TRUE(a2.HeadValue().Equals(Number(2)));
  Dataset a3 = CommitOk(a2, Number(3));
  EXPECT_TRUE(ParentsOf(a3.Head()).Has(b.HeadRef()));
}

TEST(Dataset, BadCommitsAreRefusedAndTheDatasetStaysUsable) {
  auto cs = NewMemoryStore();
  Dataset ds = FreshDataset(cs);
  EXPECT_TRUE(Raises([&] { ds.Commit(NewList({NewRef(Number(5))})); },
                     "Attempted to write Value containing Ref to non-existent object."));
  // A set of numbers is a valid set but not one of refs to commits, so it can't be a commit's
  // parents.
  EXPECT_TRUE(
      Raises([&] { ds.CommitWithParents(Number(1), NewSet({Number(1)})); }, "Invalid type"));
  // Neither refusal got as far as setting a root.
  EXPECT_TRUE(cs->Root().IsEmpty());
  EXPECT_TRUE(CommitOk(ds, Number(1)).HeadValue().Equals(Number(1)));
}

TEST(Dataset, CommitWithParentsMayMerge) {
  auto cs = NewMemoryStore();
  Dataset trunk = CommitOk(FreshDataset(cs), Number(1));
  Ref base = trunk.HeadRef();
  // Opened on trunk's returned database, so that one object knows both heads and can later refer
  // to either.
  Dataset side = CommitOk(NewDataset(trunk.Database(), "side"), Number(2));
  auto [merged, err] = side.CommitWithParents(Number(3), NewSet({base}));
  EXPECT_EQ(err, CommitStatus::kMergeNeeded);  // side's head is not among the parents
  // merged carries the name "side"; its database is taken over under the name "test" to commit on
  // the trunk.
  trunk = NewDataset(merged.Database(), "test");
  // The trunk's head, base, is among the parents, which is what the ancestry check asks for. The
  // side's head may come along as a second parent.
  auto [next, err2] = trunk.CommitWithParents(Number(3), NewSet({base, side.HeadRef()}));
  EXPECT_EQ(err2, CommitStatus::kOk);
  EXPECT_EQ(ParentsOf(next.Head()).Len(), 2u);
}

// Writers on separate database objects over one store race on one dataset,
// each retrying until its commit lands. Every commit must end up in the
// head's history exactly once, and every ancestor must be readable.
TEST(DatasetConcurrent, WritersRetryUntilEveryCommitLands) {
  constexpr int kThreads = 4, kCommits = 25;
  auto cs = NewMemoryStore();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      // A database object serves one thread at a time, so each thread opens its own and they meet
      // at the store.
      Dataset ds = FreshDataset(cs, "shared");
      for (int i = 0; i < kCommits; i++) {
        for (;;) {
          // Values are unique because i stays below 1000: thread 3's last commit is 3024.
          auto [next, err] = ds.Commit(Number(t * 1000 + i));
          // Taken over on failure too. Retrying on the old dataset would offer the same outdated
          // parent and be refused each time.
          ds = next;
          if (err == CommitStatus::kOk) break;
          // A lost swap, or a head that moved since this snapshot: both
          // leave the root alone, and the returned dataset is current.
          ASSERT_TRUE(err == CommitStatus::kOptimisticLockFailed ||
                      err == CommitStatus::kMergeNeeded)
              << CommitStatusText(err);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();

  Dataset ds = FreshDataset(cs, "shared");
  DatabasePtr db = ds.Database();
  // A multiset, so that a commit that landed twice is counted twice instead of vanishing.
  std::multiset<double> seen;
  Struct c = ds.Head();
  for (;;) {
    seen.insert(Number(c.Get("value")).value());
    Set parents = ParentsOf(c);
    // The very first commit had no head to build on, so an empty parent set marks the end of the
    // history.
    if (parents.Empty()) break;
    // Dataset::Commit gives at most one parent, so the history is a chain and following the first
    // parent misses nothing.
    ASSERT_EQ(parents.Len(), 1u);
    Value parent = db->ReadValue(Ref(parents.First()).TargetHash());
    ASSERT_FALSE(parent.IsNull());
    c = Struct(parent);
  }
  // 4 threads with 25 commits make 100. Together with the count of one for each expected value
  // below, this leaves no room for a stray commit.
  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kCommits));
  for (int t = 0; t < kThreads; t++) {
    for (int i = 0; i < kCommits; i++) EXPECT_EQ(seen.count(t * 1000 + i), 1u) << t << "/" << i;
  }
}

}  // namespace
}  // namespace tarn
