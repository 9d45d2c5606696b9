#include "tarn/store/validating_batching_sink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/codec/decode.h"
#include "tarn/codec/encode.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/store/value_store.h"
#include "tarn/testing/counting_chunk_store.h"
#include "tarn/testing/test_support.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::CountingChunkStore;
using testutil::Raises;
using testutil::Unhex;

Chunk ChunkOf(const Value& v) { return EncodeValue(v, nullptr); }

// A list leaf holding one ref to v (of height 1).
Value ListOfRefTo(const Value& v) { return NewList({NewRef(v)}); }

class ValidatingBatchingSinkTest : public ::testing::Test {
 protected:
  std::shared_ptr<CountingChunkStore> cs = std::make_shared<CountingChunkStore>();
  ValidatingBatchingSink sink{cs};

  int Stored() { return static_cast<int>(cs->inner.Len()); }
};

TEST_F(ValidatingBatchingSinkTest, AcceptedChunksAreWrittenAHundredAtATime) {
  std::vector<Chunk> chunks;
  for (int i = 0; i < 250; ++i) chunks.push_back(ChunkOf(Number(i)));
  for (int i = 0; i < 250; ++i) {
    EXPECT_TRUE(sink.Enqueue(chunks[i]).IsEmpty());
    // The 100th and the 200th chunk write their batch.
    EXPECT_EQ(Stored(), (i + 1) / 100 * 100) << i;
  }
  EXPECT_TRUE(sink.Flush().IsEmpty());
  EXPECT_EQ(Stored(), 250);
  // Flush of an empty batch still asks the store, with no chunks.
  EXPECT_TRUE(sink.Flush().IsEmpty());
  EXPECT_EQ(cs->PutManySizes(), (std::vector<size_t>{100, 100, 50, 0}));
  // A repeat of an accepted chunk is skipped: neither checked nor written.
  sink.Enqueue(chunks[7]);
  sink.Flush();
  EXPECT_EQ(cs->puts.load(), 250);
}

TEST_F(ValidatingBatchingSinkTest, RefsMayPointIntoTheStoreTheStreamOrTheHints) {
  // In the stream, still waiting in the batch.
  const Value five = Number(5);
  sink.Enqueue(ChunkOf(five));
  sink.Enqueue(ChunkOf(ListOfRefTo(five)));
  EXPECT_EQ(Stored(), 0);

  // In the store already, though this sink has never seen it.
  auto vs = NewValueStore(cs);
  const Ref stored = vs->WriteValue(String("stored"));
  sink.Enqueue(ChunkOf(ListOfRefTo(String("stored"))));

  // Known through a hint: the hinted chunk refers to it, so validating a
  // ref to it reads nothing more than the hint.
  const Value target = String("hinted target");
  vs->WriteValue(target);
  const Ref parent = vs->WriteValue(NewList({NewRef(target), stored}));
  sink.Prepare({parent.TargetHash()});
  cs->ResetRecords();
  sink.Enqueue(ChunkOf(ListOfRefTo(target)));
  EXPECT_TRUE(cs->GotHashes().empty());

  EXPECT_TRUE(sink.Flush().IsEmpty());
  EXPECT_EQ(Stored(), 3 + 4);  // three written beside the sink, four through it
}

TEST_F(ValidatingBatchingSinkTest, BadChunksAreRefusedAndNothingMoreIsWritten) {
  const Chunk good = ChunkOf(Number(1));
  const Chunk number = ChunkOf(Number(2));
  const Chunk truncated = NewChunk(std::string(number.Data().substr(0, 5)));
  // Its bytes are the number 2's, but it claims the name of the number 3.
  const Chunk misnamed(ChunkOf(Number(3)).Hash(), number.DataPtr());
  const Chunk dangling = ChunkOf(ListOfRefTo(String("nowhere")));
  const Chunk wrong_type =
      ChunkOf(NewList({ConstructRef(MakeRefType(StringType()), number.Hash(), 1)}));
  struct Case {
    const char* name;
    std::vector<Chunk> stream;
    std::string message;
  } cases[] = {
      {"does not decode", {truncated}, "chunk " + truncated.Hash().ToString() + ": "},
      {"misnamed", {misnamed}, "Invalid hash found: chunk " + misnamed.Hash().ToString()},
      {"dangling ref",
       {dangling},
       "Attempted to write Value containing Ref to non-existent object."},
      {"ref of the wrong type", {number, wrong_type}, "points to a value of a different type"},
  };
  for (const Case& k : cases) {
    auto store = std::make_shared<MemoryStore>();
    ValidatingBatchingSink s(store);
    s.Enqueue(good);
    for (size_t i = 0; i + 1 < k.stream.size(); ++i) s.Enqueue(k.stream[i]);
    EXPECT_TRUE(Raises([&] { s.Enqueue(k.stream.back()); }, k.message)) << k.name;
    // The sink is spent: the batch before the bad chunk is dropped, and
    // using it further is a bug.
    EXPECT_THROW(s.Enqueue(good), InvariantError) << k.name;
    EXPECT_THROW(s.Flush(), InvariantError) << k.name;
    EXPECT_EQ(store->Len(), 0u) << k.name;
  }
}

TEST_F(ValidatingBatchingSinkTest, NonCanonicalEncodingsAreRefused) {
  // Each decodes to a value whose own encoding differs from these bytes:
  // the sink's re-encoding refuses it (or a stricter decoder already
  // does), and nothing is written.
  const std::string one = std::string(ChunkOf(Number(1)).Data());
  // The last: a blob leaf whose length field claims one byte more than it
  // has.
  for (const std::string& bytes :
       {one + std::string(1, '\0'), Unhex("00 02"), Unhex("03 00 03 00 00 00 61 62")}) {
    auto store = std::make_shared<MemoryStore>();
    ValidatingBatchingSink s(store);
    const Chunk c = NewChunk(bytes);
    try {
      s.Enqueue(c);
      ADD_FAILURE() << "accepted " << testutil::Hex(bytes);
    } catch (const CorruptDataError& e) {
      EXPECT_NE(e.Message().find(c.Hash().ToString()), std::string::npos) << e.Message();
    }
    EXPECT_EQ(store->Len(), 0u);
  }
}

TEST_F(ValidatingBatchingSinkTest, BlobLeavesAreStoredAsTheyCame) {
  const Chunk leaf = NewChunk(Unhex("03 00 03 00 00 00 61 62 63"));
  EXPECT_TRUE(sink.Enqueue(leaf).IsEmpty());
  EXPECT_TRUE(sink.Flush().IsEmpty());
  EXPECT_EQ(cs->inner.Get(leaf.Hash()).DataPtr(), leaf.DataPtr());
  // Known from then on: a list of a ref to it is accepted.
  const Value blob = DecodeValue(leaf, nullptr);
  EXPECT_TRUE(sink.Enqueue(ChunkOf(ListOfRefTo(blob))).IsEmpty());
}

// Refuses every chunk it is given.
class RefusingStore final : public ChunkStore {
 public:
  Chunk Get(const Hash& h) override { return inner.Get(h); }
  bool Has(const Hash& h) override { return inner.Has(h); }
  void Put(const Chunk&) override {}
  BackpressureError PutMany(const std::vector<Chunk>& cs) override {
    std::vector<Hash> hs;
    for (const Chunk& c : cs) hs.push_back(c.Hash());
    return BackpressureError(hs);
  }
  Hash Root() override { return inner.Root(); }
  bool UpdateRoot(const Hash& current, const Hash& last) override {
    return inner.UpdateRoot(current, last);
  }
  std::string Version() override { return kTarnVersion; }
  void Close() override {}
  MemoryStore inner;
};

TEST_F(ValidatingBatchingSinkTest, RefusalsOfTheStoreAreReturned) {
  ValidatingBatchingSink s(std::make_shared<RefusingStore>());
  std::vector<Hash> want;
  for (int i = 0; i < 99; ++i) {
    Chunk c = ChunkOf(Number(i));
    want.push_back(c.Hash());
    EXPECT_TRUE(s.Enqueue(c).IsEmpty());
  }
  Chunk last = ChunkOf(Number(99));
  want.push_back(last.Hash());
  EXPECT_EQ(s.Enqueue(last).AsHashes(), want);
  s.Enqueue(ChunkOf(Number(100)));
  EXPECT_EQ(s.Flush().AsHashes(), std::vector<Hash>{ChunkOf(Number(100)).Hash()});
}

}  // namespace
}  // namespace tarn
