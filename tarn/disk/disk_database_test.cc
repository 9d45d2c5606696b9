// A database over a disk store behaves as over the in-memory store: the
// same steps give the same roots, heads and statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn/chunks/memory_store.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/db/commit.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"
#include "tarn/disk/disk_store.h"
#include "tarn/disk/verify.h"
#include "tarn/testing/temp_dir.h"
#include "tarn/testing/test_support.h"
#include "tools/valuebench/values.h"

namespace tarn {
namespace {

using testutil::TempDir;

Value Numbers(uint64_t from, uint64_t n) {
  std::vector<Value> vs;
  for (uint64_t i = from; i < from + n; ++i) vs.push_back(valuebench::CreateNumber(i));
  return NewList(std::move(vs));
}

// What a run of steps over one store shows: each root, and each status.
struct Trace {
  std::vector<Hash> roots;
  std::vector<CommitStatus> statuses;
  bool operator==(const Trace&) const = default;
};

// Commits, deletes, a merge refusal and a lost race over cs.
Trace RunSteps(const std::shared_ptr<ChunkStore>& cs) {
  Trace t;
  auto note = [&](CommitStatus s) {
    t.statuses.push_back(s);
    t.roots.push_back(cs->Root());
  };
  DatabasePtr db = NewDatabase(cs);
  Dataset a = NewDataset(db, "a");
  auto r = a.Commit(Numbers(0, 5000));
  note(r.status);
  a = r.value;
  r = a.Commit(Numbers(0, 5001));
  note(r.status);
  a = r.value;
  // The same value again is a new commit on top.
  r = a.Commit(Numbers(0, 5001));
  note(r.status);
  a = r.value;

  // A commit that does not descend from the head.
  r = a.CommitWithParents(valuebench::CreateString(1), NewSet());
  note(r.status);

  // A database object made before another's commit commits against the
  // store's current root.
  DatabasePtr stale = a.Database();
  r = NewDataset(a.Database(), "b")
          .Commit(NewMap({valuebench::CreateString(1), valuebench::CreateStruct(2)}));
  note(r.status);
  CommitResult<DatabasePtr> deleted = stale->Delete("a");
  note(deleted.status);
  r = NewDataset(deleted.value, "a").Commit(valuebench::CreateNumber(7));
  note(r.status);
  r = NewDataset(NewDatabase(cs), "b").Commit(Numbers(3, 10));
  note(r.status);
  return t;
}

TEST(DiskDatabase, TheSameStepsGiveTheSameRootsAsInMemory) {
  Trace memory = RunSteps(NewMemoryStore());
  TempDir tmp;
  auto disk = OpenDiskStore(tmp.Sub("store"));
  Trace on_disk = RunSteps(disk);
  EXPECT_EQ(on_disk.roots, memory.roots);
  EXPECT_EQ(on_disk.statuses, memory.statuses);
  EXPECT_EQ(memory.statuses[3], CommitStatus::kMergeNeeded);
  VerifyReport r = Verify(*disk);
  EXPECT_TRUE(r.Ok()) << r.problems.front().what;
}

TEST(DiskDatabase, AFamilyMadeBeforeACommitMeetsItsHeadAsInMemory) {
  TempDir tmp;
  for (std::shared_ptr<ChunkStore> cs :
       {std::shared_ptr<ChunkStore>(NewMemoryStore()),
        std::shared_ptr<ChunkStore>(OpenDiskStore(tmp.Sub("store")))}) {
    Dataset one = NewDataset(NewDatabase(cs), "d");
    Dataset two = NewDataset(NewDatabase(cs), "d");
    ASSERT_TRUE(one.Commit(Numbers(0, 10)).Ok());
    // two's family read the empty root; its commit of a value with no
    // parents meets a head it does not descend from.
    EXPECT_EQ(two.Commit(Numbers(0, 11)).status, CommitStatus::kMergeNeeded);
  }
}

TEST(DiskDatabase, HistoryGoesOnAfterAReopen) {
  TempDir tmp;
  const std::string dir = tmp.Sub("store");
  Hash first;
  {
    Dataset ds = NewDataset(NewDatabase(OpenDiskStore(dir)), "h");
    ds = ds.Commit(Numbers(0, 3000)).value;
    first = ds.HeadRef().TargetHash();
    ds.Database()->Close();
  }
  Dataset ds = NewDataset(NewDatabase(OpenDiskStore(dir)), "h");
  EXPECT_EQ(ds.HeadRef().TargetHash(), first);
  CommitResult<Dataset> r = ds.Commit(Numbers(1, 3000));
  ASSERT_TRUE(r.Ok());
  Set parents(r.value.Head().Get("parents"));
  ASSERT_EQ(parents.Len(), 1u);
  EXPECT_EQ(Ref(parents.First()).TargetHash(), first);
  EXPECT_EQ(List(r.value.HeadValue()).Len(), 3000u);
  r.value.Database()->Close();
}

}  // namespace
}  // namespace tarn
