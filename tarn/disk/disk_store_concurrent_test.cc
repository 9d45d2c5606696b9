#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"
#include "tarn/disk/disk_store.h"
#include "tarn/disk/verify.h"
#include "tarn/testing/temp_dir.h"
#include "tools/valuebench/values.h"

namespace tarn {
namespace {

using testutil::TempDir;

TEST(DiskStoreConcurrent, UpdateRootIsOneCompareAndSetAmongThreads) {
  TempDir tmp;
  const std::string dir = tmp.Sub("store");
  constexpr int kThreads = 8, kTries = 40;
  // Every successful swap, as (from, to).
  std::vector<std::vector<std::pair<Hash, Hash>>> swaps(kThreads);
  {
    auto s = OpenDiskStore(dir);
    // All from the same old root at once: one wins.
    std::atomic<int> wins = 0;
    std::latch start(kThreads);
    std::vector<std::thread> racers;
    for (int t = 0; t < kThreads; ++t) {
      racers.emplace_back([&, t] {
        start.arrive_and_wait();
        Chunk c = NewChunk("first " + std::to_string(t));
        s->Put(c);
        if (s->UpdateRoot(c.Hash(), Hash())) ++wins;
      });
    }
    for (auto& th : racers) th.join();
    EXPECT_EQ(wins.load(), 1);

    // Then each thread swaps on top of whatever it reads.
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kTries; ++i) {
          const Hash from = s->Root();
          // A root names a stored chunk (a store refuses to open otherwise).
          Chunk c = NewChunk(from.ToString() + " " + std::to_string(t));
          s->Put(c);
          const Hash to = c.Hash();
          if (s->UpdateRoot(to, from)) swaps[t].push_back({from, to});
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  // The swaps form one chain: no root was left twice.
  std::map<Hash, Hash> next;
  for (const auto& mine : swaps) {
    for (const auto& [from, to] : mine) EXPECT_TRUE(next.emplace(from, to).second) << from;
  }
  ASSERT_FALSE(next.empty());
  Hash at = next.begin()->first;
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& [from, to] : next) {
      if (to == at) {
        at = from;
        moved = true;
        break;
      }
    }
  }
  size_t links = 0;
  for (auto it = next.find(at); it != next.end(); it = next.find(at), ++links) at = it->second;
  EXPECT_EQ(links, next.size());
  EXPECT_EQ(OpenDiskStore(dir)->Root(), at);
}

// Four threads commit to datasets of their own over one store, each commit
// retried until it lands.
void CommitsOfManyThreads(size_t ingest_bytes) {
  TempDir tmp;
  DiskStoreOptions options;
  options.ingest_bytes = ingest_bytes;
  auto store = OpenDiskStore(tmp.Sub("store"), options);
  constexpr int kThreads = 4, kCommits = 15;
  std::atomic<int> lost_races = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A family of its own per thread: they meet only at the root.
      DatabasePtr db = NewDatabase(store);
      const std::string name = "writer" + std::to_string(t);
      for (int i = 0; i < kCommits; ++i) {
        for (;;) {
          CommitResult<Dataset> r = NewDataset(db, name).Commit(valuebench::CreateStruct(i));
          db = r.value.Database();
          if (r.Ok()) break;
          ASSERT_EQ(r.status, CommitStatus::kOptimisticLockFailed);
          ++lost_races;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  DatabasePtr db = NewDatabase(store);
  for (int t = 0; t < kThreads; ++t) {
    int depth = 0;
    for (std::optional<Struct> c = NewDataset(db, "writer" + std::to_string(t)).MaybeHead(); c;) {
      ++depth;
      Set parents(c->Get("parents"));
      c = parents.Len() == 0
              ? std::nullopt
              : std::optional<Struct>(Struct(db->ReadValue(Ref(parents.First()).TargetHash())));
    }
    EXPECT_EQ(depth, kCommits) << t;
  }
  VerifyReport r = Verify(*store);
  EXPECT_TRUE(r.Ok()) << r.problems.front().what;
}

// Each commit's chunks into the log, or into table files ingested while the
// other threads put and read.
TEST(DiskStoreConcurrent, CommitsOfManyThreadsAllLandThroughRetries) {
  for (size_t ingest_bytes : {size_t{4} << 20, size_t{1}}) {
    SCOPED_TRACE("ingest_bytes " + std::to_string(ingest_bytes));
    CommitsOfManyThreads(ingest_bytes);
  }
}

TEST(DiskStoreConcurrent, GetManyOfManyKeysReadsThemInPartsAsGetWould) {
  TempDir tmp;
  auto s = OpenDiskStore(tmp.Sub("store"));
  std::vector<Hash> hs;
  for (int i = 0; i < 300; ++i) {
    Chunk c = NewChunk("chunk " + std::to_string(i));
    if (i % 3 != 0) s->Put(c);  // every third absent
    hs.push_back(c.Hash());
  }
  std::vector<Chunk> got = s->GetMany(hs);
  ASSERT_EQ(got.size(), hs.size());
  for (size_t i = 0; i < hs.size(); ++i) {
    EXPECT_EQ(got[i].Data(), s->Get(hs[i]).Data()) << i;
    EXPECT_EQ(got[i].IsEmpty(), i % 3 == 0) << i;
  }
  // A failure in a part read on another thread is raised here.
  const Hash bad = Hash::FromData("not these bytes");
  s->Put(Chunk(bad, std::make_shared<const std::string>("these bytes")));
  hs.push_back(bad);
  try {
    s->GetMany(hs);
    ADD_FAILURE() << "no failure for a chunk whose bytes are not its own";
  } catch (const CorruptDataError& e) {
    EXPECT_NE(std::string(e.what()).find(bad.ToString()), std::string::npos) << e.what();
  }
}

TEST(DiskStoreConcurrent, CloseWaitsForTheOperationsUnderWayAndLaterOnesRaise) {
  TempDir tmp;
  auto s = OpenDiskStore(tmp.Sub("store"));
  constexpr int kThreads = 6;
  std::atomic<int> ended_by_close = 0;
  std::latch started(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      started.arrive_and_wait();
      try {
        std::vector<Hash> mine;
        for (uint64_t i = 0;; ++i) {
          Chunk c = NewChunk(std::to_string(t) + "/" + std::to_string(i));
          s->Put(c);
          mine.push_back(c.Hash());
          ASSERT_EQ(s->Get(c.Hash()).Data(), c.Data());
          ASSERT_TRUE(s->Has(c.Hash()));
          // Now and then a read in parts, on pool threads.
          if (mine.size() % 64 == 0) {
            for (const Chunk& got : s->GetMany(mine)) ASSERT_FALSE(got.IsEmpty());
          }
        }
      } catch (const InvariantError& e) {
        EXPECT_NE(std::string(e.what()).find("is closed"), std::string::npos) << e.what();
        ++ended_by_close;
      }
    });
  }
  started.arrive_and_wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  s->Close();
  for (auto& th : threads) th.join();
  EXPECT_EQ(ended_by_close.load(), kThreads);
}

}  // namespace
}  // namespace tarn
