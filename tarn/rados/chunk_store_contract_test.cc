// The chunk-store contract (tarn/chunks/chunk_store.h), one table of cases
// run against every store: in memory, on disk and on the RADOS test cluster.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/disk/disk_store.h"
#include "tarn/rados/rados_store.h"
#include "tarn/testing/rados_test_cluster.h"
#include "tarn/testing/temp_dir.h"

namespace tarn {
namespace {

// A store under test and how to open it again over the same data.
class StoreUnderTest {
 public:
  virtual ~StoreUnderTest() = default;
  virtual std::shared_ptr<ChunkStore> Open() = 0;
  // Whether what was put outlives the store object (Open gives it again).
  virtual bool Persists() const = 0;
  // Whether Get re-hashes what it read.
  virtual bool VerifiesReads() const = 0;
};

class MemoryUnderTest : public StoreUnderTest {
 public:
  std::shared_ptr<ChunkStore> Open() override { return NewMemoryStore(); }
  bool Persists() const override { return false; }
  bool VerifiesReads() const override { return false; }
};

class DiskUnderTest : public StoreUnderTest {
 public:
  std::shared_ptr<ChunkStore> Open() override { return OpenDiskStore(tmp_.Sub("store")); }
  bool Persists() const override { return true; }
  bool VerifiesReads() const override { return true; }

 private:
  testutil::TempDir tmp_;
};

class RadosUnderTest : public StoreUnderTest {
 public:
  explicit RadosUnderTest(std::string conf)
      : conf_(std::move(conf)), ns_(testutil::UniqueNamespace("contract")) {}
  std::shared_ptr<ChunkStore> Open() override {
    RadosStoreOptions o = testutil::TestStoreOptions(conf_, ns_);
    // Below the 64 of the largest case, so the window fills and drains.
    o.max_in_flight = 16;
    return OpenRadosStore(o);
  }
  bool Persists() const override { return true; }
  bool VerifiesReads() const override { return true; }

 private:
  std::string conf_;
  std::string ns_;
};

enum class Kind { kMemory, kDisk, kRados };

std::string KindName(const testing::TestParamInfo<Kind>& info) {
  switch (info.param) {
    case Kind::kMemory:
      return "Memory";
    case Kind::kDisk:
      return "Disk";
    case Kind::kRados:
      return "Rados";
  }
  return "?";
}

void PrintTo(Kind k, std::ostream* os) { *os << KindName(testing::TestParamInfo<Kind>(k, 0)); }

class ChunkStoreContract : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    switch (GetParam()) {
      case Kind::kMemory:
        under_ = std::make_unique<MemoryUnderTest>();
        break;
      case Kind::kDisk:
        under_ = std::make_unique<DiskUnderTest>();
        break;
      case Kind::kRados: {
        TARN_REQUIRE_TEST_CLUSTER(conf);
        under_ = std::make_unique<RadosUnderTest>(conf);
        break;
      }
    }
    store_ = under_->Open();
  }
  void TearDown() override {
    if (store_) store_->Close();
  }

  // Closes the store and opens it again over the same data.
  void Reopen() {
    store_->Close();
    store_ = under_->Open();
  }

  std::unique_ptr<StoreUnderTest> under_;
  std::shared_ptr<ChunkStore> store_;
};

std::vector<Chunk> Numbered(int n) {
  std::vector<Chunk> out;
  for (int i = 0; i < n; ++i) out.push_back(NewChunk("chunk " + std::to_string(i)));
  return out;
}

TEST_P(ChunkStoreContract, NewStoreIsEmptyAtVersionTwo) {
  const Hash h = Hash::FromData("anything");
  EXPECT_FALSE(store_->Has(h));
  EXPECT_TRUE(store_->Get(h).IsEmpty());
  EXPECT_TRUE(store_->Root().IsEmpty());
  EXPECT_EQ(store_->Version(), "2");
}

TEST_P(ChunkStoreContract, PutThenGetAndHasAndRepeatsChangeNothing) {
  const Chunk c = NewChunk(std::string("hello"));
  store_->Put(c);
  store_->Put(NewChunk(std::string("hello")));
  EXPECT_TRUE(store_->Has(c.Hash()));
  EXPECT_EQ(store_->Get(c.Hash()).Data(), "hello");
  EXPECT_EQ(store_->Get(c.Hash()).Hash(), c.Hash());
  EXPECT_TRUE(store_->PutMany({NewChunk(std::string("a")), c, NewChunk(std::string("b"))}).IsEmpty());
  EXPECT_EQ(store_->Get(Hash::FromData("b")).Data(), "b");
  EXPECT_TRUE(store_->PutMany({}).IsEmpty());
}

// More chunks than a RADOS store keeps in flight, with absent hashes and
// repeats among them: each answer is in its place.
TEST_P(ChunkStoreContract, ManyAtOnceAnswerEachHashInOrder) {
  const std::vector<Chunk> chunks = Numbered(64);
  ASSERT_TRUE(store_->PutMany(chunks).IsEmpty());
  std::vector<Hash> hs;
  std::vector<std::string> want;
  for (int i = 0; i < 100; ++i) {
    if (i % 3 == 2) {
      hs.push_back(Hash::FromData("absent " + std::to_string(i)));
      want.push_back("");
    } else {
      const Chunk& c = chunks[(i * 7) % chunks.size()];
      hs.push_back(c.Hash());
      want.push_back(std::string(c.Data()));
    }
  }
  const std::vector<Chunk> got = store_->GetMany(hs);
  const std::vector<bool> has = store_->HasMany(hs);
  ASSERT_EQ(got.size(), hs.size());
  ASSERT_EQ(has.size(), hs.size());
  for (size_t i = 0; i < hs.size(); ++i) {
    EXPECT_EQ(got[i].Data(), want[i]) << i;
    EXPECT_EQ(has[i], !want[i].empty()) << i;
    if (!want[i].empty()) {
      EXPECT_EQ(got[i].Hash(), hs[i]) << i;
    }
  }
  EXPECT_TRUE(store_->GetMany({}).empty());
  EXPECT_TRUE(store_->HasMany({}).empty());
}

// Chunks of all sizes come back whole, the large ones among small ones.
TEST_P(ChunkStoreContract, LargeChunksReadBackWhole) {
  std::vector<Chunk> chunks;
  for (size_t bytes : {size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{3} << 20}) {
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>((i * 131) >> 7);
    chunks.push_back(NewChunk(std::move(data)));
  }
  store_->PutMany(chunks);
  std::vector<Hash> hs;
  for (const Chunk& c : chunks) hs.push_back(c.Hash());
  const std::vector<Chunk> got = store_->GetMany(hs);
  for (size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(got[i].Data().size(), chunks[i].Data().size()) << i;
    EXPECT_TRUE(got[i].Data() == chunks[i].Data()) << i;
  }
  EXPECT_TRUE(store_->Get(chunks.back().Hash()).Data() == chunks.back().Data());

  // Again among many small ones, more than a RADOS store keeps in flight,
  // so that large reads take turns with small ones in the window.
  const std::vector<Chunk> small = Numbered(150);
  store_->PutMany(small);
  std::vector<const Chunk*> want;
  for (size_t i = 0; i < small.size(); ++i) {
    want.push_back(&small[i]);
    if (i % 13 == 0) want.push_back(&chunks[(i / 13) % chunks.size()]);
  }
  hs.clear();
  for (const Chunk* c : want) hs.push_back(c->Hash());
  const std::vector<Chunk> mixed = store_->GetMany(hs);
  ASSERT_EQ(mixed.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE(mixed[i].Data() == want[i]->Data()) << i << " of " << want[i]->Data().size();
  }
}

TEST_P(ChunkStoreContract, StoredEmptyChunkIsToldApartOnlyByHas) {
  EXPECT_FALSE(store_->Has(kEmptyChunk.Hash()));
  store_->Put(kEmptyChunk);
  EXPECT_TRUE(store_->Get(kEmptyChunk.Hash()).IsEmpty());
  EXPECT_TRUE(store_->Has(kEmptyChunk.Hash()));
  EXPECT_EQ(store_->HasMany(std::vector<Hash>{kEmptyChunk.Hash()}), std::vector<bool>{true});
}

TEST_P(ChunkStoreContract, UpdateRootIsCompareAndSet) {
  const Hash x = Hash::FromData("x"), y = Hash::FromData("y");
  EXPECT_TRUE(store_->UpdateRoot(x, kEmptyHash));
  EXPECT_EQ(store_->Root(), x);
  EXPECT_FALSE(store_->UpdateRoot(y, kEmptyHash));
  EXPECT_EQ(store_->Root(), x);
  EXPECT_TRUE(store_->UpdateRoot(x, x));
  EXPECT_TRUE(store_->UpdateRoot(y, x));
  EXPECT_FALSE(store_->UpdateRoot(x, x));
  EXPECT_EQ(store_->Root(), y);
  EXPECT_TRUE(store_->UpdateRoot(kEmptyHash, y));
  EXPECT_TRUE(store_->Root().IsEmpty());
}

// Threads racing from one root: exactly one moves it, each time.
TEST_P(ChunkStoreContract, ConcurrentUpdatesFromOneRootHaveOneWinner) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    const Hash from = store_->Root();
    std::latch start(kThreads);
    std::vector<int> won(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        const Hash mine = Hash::FromData(std::to_string(round) + "/" + std::to_string(t));
        won[t] = store_->UpdateRoot(mine, from) ? 1 : 0;
      });
    }
    for (std::thread& th : threads) th.join();
    int winners = 0, winner = -1;
    for (int t = 0; t < kThreads; ++t) {
      if (won[t]) winner = t;
      winners += won[t];
    }
    ASSERT_EQ(winners, 1) << "round " << round;
    EXPECT_EQ(store_->Root(), Hash::FromData(std::to_string(round) + "/" + std::to_string(winner)));
  }
}

TEST_P(ChunkStoreContract, ReopenedStoreHoldsItsChunksAndRoot) {
  if (!under_->Persists()) GTEST_SKIP() << "this store keeps nothing past its object";
  const std::vector<Chunk> chunks = Numbered(20);
  store_->PutMany(chunks);
  store_->Put(kEmptyChunk);
  ASSERT_TRUE(store_->UpdateRoot(chunks[3].Hash(), kEmptyHash));
  Reopen();
  EXPECT_EQ(store_->Root(), chunks[3].Hash());
  EXPECT_EQ(store_->Version(), "2");
  EXPECT_TRUE(store_->Has(kEmptyChunk.Hash()));
  for (const Chunk& c : chunks) EXPECT_EQ(store_->Get(c.Hash()).Data(), c.Data());
}

// A chunk put under a name its bytes do not hash to: a verifying store
// refuses to return it, alone or among others; the memory store keeps what
// it is given.
TEST_P(ChunkStoreContract, BytesThatDoNotMatchTheirNameAreCorruptData) {
  const Hash claimed = Hash::FromData("claimed");
  store_->Put(Chunk(claimed, std::make_shared<const std::string>("other bytes")));
  EXPECT_TRUE(store_->Has(claimed));
  if (!under_->VerifiesReads()) {
    EXPECT_EQ(store_->Get(claimed).Data(), "other bytes");
    return;
  }
  try {
    store_->Get(claimed);
    FAIL() << "no failure";
  } catch (const CorruptDataError& e) {
    EXPECT_NE(std::string(e.what()).find(claimed.ToString()), std::string::npos) << e.what();
  }
  // Early in a batch longer than a RADOS store's window, and at its end.
  std::vector<Chunk> good = Numbered(150);
  store_->PutMany(good);
  std::vector<Hash> hs;
  for (const Chunk& c : good) hs.push_back(c.Hash());
  for (size_t at : {size_t{20}, hs.size()}) {
    std::vector<Hash> with = hs;
    with.insert(with.begin() + static_cast<ptrdiff_t>(at), claimed);
    EXPECT_THROW(store_->GetMany(with), CorruptDataError) << at;
  }
  // The store is still usable after the failure.
  EXPECT_EQ(store_->Get(good[0].Hash()).Data(), good[0].Data());
}

INSTANTIATE_TEST_SUITE_P(Stores, ChunkStoreContract,
                         testing::Values(Kind::kMemory, Kind::kDisk, Kind::kRados), KindName);

}  // namespace
}  // namespace tarn
