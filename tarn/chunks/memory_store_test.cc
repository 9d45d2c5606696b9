/*
 * Checks the in-memory store and its root tracker, first on one thread and then under contention.
 * The single-threaded tests cover misses, repeated puts, batch lookups and the compare-and-set of
 * the root. The last two start threads against one shared object and, after joining them, check
 * what they left behind.
 */
#include "tarn/chunks/memory_store.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tarn/chunks/memory_root_tracker.h"

namespace tarn {
namespace {

TEST(MemoryStore, NewStoreIsEmpty) {
  MemoryStore s;
  Hash h = Hash::FromData("anything");
  EXPECT_FALSE(s.Has(h));
  EXPECT_TRUE(s.Get(h).IsEmpty());
  EXPECT_EQ(s.Len(), 0u);
  EXPECT_TRUE(s.Root().IsEmpty());
  EXPECT_EQ(s.Version(), "2");
  s.Close();
}

TEST(MemoryStore, PutThenGetReturnsTheChunkAndRepeatsKeepOneCopy) {
  MemoryStore s;
  Chunk c = NewChunk(std::string("hello"));
  s.Put(c);
  // A separate chunk with equal bytes has the same hash, so it lands in the same entry.
  s.Put(NewChunk(std::string("hello")));
  EXPECT_EQ(s.Len(), 1u);
  EXPECT_TRUE(s.Has(c.Hash()));
  EXPECT_EQ(s.Get(c.Hash()).Data(), "hello");

  BackpressureError bpe = s.PutMany({NewChunk(std::string("a")), NewChunk(std::string("b")), c});
  EXPECT_TRUE(bpe.IsEmpty());
  // One chunk was there already and c repeats it, so only "a" and "b" add to the count: 1 + 2 = 3.
  EXPECT_EQ(s.Len(), 3u);
  EXPECT_EQ(s.Get(Hash::FromData("b")).Data(), "b");
}

TEST(MemoryStore, GetManyAnswersEachHashAsGetDoesInOrder) {
  MemoryStore s;
  s.PutMany({NewChunk(std::string("a")), NewChunk(std::string("b"))});
  // The miss sits between hits and "b" comes twice, so an answer that was dropped or shifted would
  // show up at the wrong index.
  const std::vector<Hash> hs = {Hash::FromData("b"), Hash::FromData("absent"), Hash::FromData("a"),
                                Hash::FromData("b")};
  std::vector<Chunk> got = s.GetMany(hs);
  ASSERT_EQ(got.size(), hs.size());
  for (size_t i = 0; i < hs.size(); ++i) {
    EXPECT_EQ(got[i].Hash(), s.Get(hs[i]).Hash()) << i;
    EXPECT_EQ(got[i].Data(), s.Get(hs[i]).Data()) << i;
  }
  EXPECT_TRUE(got[1].IsEmpty());
  EXPECT_EQ(got[3].Data(), "b");
  EXPECT_TRUE(s.GetMany({}).empty());
}

// Get gives an empty chunk both for a miss and for a stored empty chunk, so only the answer of Has
// changes after the Put.
TEST(MemoryStore, StoredEmptyChunkIsToldApartOnlyByHas) {
  MemoryStore s;
  EXPECT_FALSE(s.Has(kEmptyChunk.Hash()));
  s.Put(kEmptyChunk);
  EXPECT_TRUE(s.Get(kEmptyChunk.Hash()).IsEmpty());
  EXPECT_TRUE(s.Has(kEmptyChunk.Hash()));
}

TEST(MemoryStore, PutKeepsTheGivenHashWithoutRehashing) {
  MemoryStore s;
  Hash claimed = Hash::FromData("claimed");
  // The hash given here does not belong to the bytes. The store files them under it anyway, and
  // the hash the bytes really have stays unknown to it.
  s.Put(Chunk(claimed, std::make_shared<const std::string>("other bytes")));
  EXPECT_EQ(s.Get(claimed).Data(), "other bytes");
  EXPECT_FALSE(s.Has(Hash::FromData("other bytes")));
}

TEST(MemoryStore, UpdateRootIsCompareAndSet) {
  MemoryStore s;
  Hash x = Hash::FromData("x"), y = Hash::FromData("y");
  EXPECT_TRUE(s.UpdateRoot(x, kEmptyHash));
  EXPECT_EQ(s.Root(), x);
  EXPECT_FALSE(s.UpdateRoot(y, kEmptyHash));
  EXPECT_EQ(s.Root(), x);
  // Replacing a root by itself succeeds, since only the expected old root is compared.
  EXPECT_TRUE(s.UpdateRoot(x, x));
  EXPECT_EQ(s.Root(), x);
  EXPECT_TRUE(s.UpdateRoot(y, x));
  EXPECT_EQ(s.Root(), y);
}

TEST(MemoryRootTrackerConcurrent, ExactlyOneOfRacingUpdatesWins) {
  constexpr int kThreads = 16;
  for (int round = 0; round < 10; round++) {
    MemoryRootTracker t;
    Hash old = Hash::FromData("old");
    ASSERT_TRUE(t.UpdateRoot(old, kEmptyHash));
    std::latch start(kThreads);
    // Elements of a vector<char> are separate objects, so each thread may write its own without a
    // lock; vector<bool> packs bits together and would race.
    std::vector<char> won(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
      // i is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, i] {
        Hash mine = Hash::FromData(std::to_string(i));
        // Holds the threads until all 16 have arrived, so that their updates really compete.
        start.arrive_and_wait();
        won[i] = t.UpdateRoot(mine, old);
      });
    }
    for (auto& th : threads) th.join();
    int winners = 0;
    for (int i = 0; i < kThreads; i++) {
      if (!won[i]) continue;
      winners++;
      // The root must be the winner's hash: a losing update may not have written anything.
      EXPECT_EQ(t.Root(), Hash::FromData(std::to_string(i)));
    }
    ASSERT_EQ(winners, 1) << "round " << round;
  }
}

TEST(MemoryStoreConcurrent, ParallelPutsAndGetsSeeEveryChunk) {
  MemoryStore s;
  constexpr int kThreads = 8, kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; i++) {
        // The numbers t * 200 + i do not overlap between threads and run from 0 to 1599, so 1600
        // distinct chunks are expected at the end.
        Chunk c = NewChunk(std::to_string(t * kPerThread + i));
        s.Put(c);
        EXPECT_EQ(s.Get(c.Hash()).Data(), *c.DataPtr());
        // Looks up the keys that thread 0 writes. The answer depends on timing, so it is not
        // checked; the call only adds readers from other threads.
        s.Has(Hash::FromData(std::to_string(i)));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(s.Len(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace tarn
