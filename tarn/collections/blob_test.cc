#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tarn/chunks/memory_store.h"
#include "tarn/base/failure.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/blob_boundaries.h"
#include "tarn/collections/blob_build.h"
#include "tarn/collections/blob_reader.h"
#include "tarn/tree/boundary_checker.h"
#include "tarn/collections/byte_source.h"
#include "tarn/tree/leaf_sequences.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/tree/sequence_chunker.h"
#include "tarn/testing/sequence_test_helpers.h"
#include "tarn/testing/test_support.h"
#include "tarn/store/value_store.h"

namespace tarn {
namespace {

using testutil::randomBytes;

// The benchmark's blob bytes: a big-endian uint64 counter, 8 bytes a step.
std::string counterBytes(size_t n) {
  std::string s;
  s.reserve(n + 8);
  for (uint64_t i = 0; s.size() < n; ++i) {
    for (int k = 7; k >= 0; --k) s.push_back(static_cast<char>(i >> (8 * k)));
  }
  return s;
}

// The leaf boundaries of one serial pass of the blob leaf checker, byte by
// byte: the end offset of every leaf that closes at a boundary.
std::vector<size_t> serialCuts(const std::string& bytes) {
  boundaryCheckerPtr chk = newBlobLeafBoundaryChecker();
  std::vector<size_t> cuts;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (chk->Write(sequenceItem(static_cast<uint8_t>(bytes[i])))) cuts.push_back(i + 1);
  }
  return cuts;
}

// The blob the general sequence chunker builds when every byte is appended
// as an item: the reference for the streaming build.
Blob serialBlob(const std::string& bytes) {
  sequenceChunkerPtr ch = newEmptySequenceChunker(
      newBlobLeafChunkFn(nullptr, nullptr), newIndexedMetaSequenceChunkFn(BlobKind, nullptr, nullptr),
      newBlobLeafBoundaryChecker(), newIndexedMetaSequenceBoundaryChecker);
  for (char c : bytes) ch->Append(sequenceItem(static_cast<uint8_t>(c)));
  return newBlob(ch->Done());
}

void collectLeaves(const sequencePtr& s, std::vector<size_t>* sizes) {
  if (s->seqKind() == sequenceKind::blobLeaf) {
    sizes->push_back(static_cast<size_t>(s->seqLen()));
    return;
  }
  ASSERT_EQ(s->seqKind(), sequenceKind::indexedMeta);
  for (int64_t i = 0; i < s->seqLen(); ++i) collectLeaves(s->getChildSequence(i), sizes);
}

std::vector<size_t> leafSizes(const Blob& b) {
  std::vector<size_t> sizes;
  collectLeaves(b.sequence(), &sizes);
  return sizes;
}

std::string readAll(const Blob& b, size_t chunk = 1 << 16) {
  BlobReader r(b);
  std::string out;
  std::vector<uint8_t> buf(chunk);
  for (int guard = 0; guard < 1 << 24; ++guard) {
    ReadResult rr = r.Read(buf.data(), buf.size());
    out.append(reinterpret_cast<const char*>(buf.data()), rr.n);
    if (rr.err) {
      EXPECT_TRUE(IsEndOfData(rr.err)) << rr.err->Error();
      break;
    }
  }
  return out;
}

// Hands out at most `step` bytes per Read, with a read of 0 bytes and no
// error between every two, and the last bytes together with end of data.
class trickleSource final : public ByteSource {
 public:
  trickleSource(const std::string& s, size_t step) : s_(s), step_(step) {}
  ReadResult Read(uint8_t* buf, size_t n) override {
    if ((calls_++ & 1) == 1) return {0, nullptr};
    size_t k = std::min({n, step_, s_.size() - pos_});
    std::memcpy(buf, s_.data() + pos_, k);
    pos_ += k;
    return {k, pos_ == s_.size() ? ErrEndOfData() : nullptr};
  }

 private:
  const std::string& s_;
  size_t step_;
  size_t pos_ = 0;
  uint64_t calls_ = 0;
};

// Hands out `good` bytes, then fails with "disk on fire".
class failingSource final : public ByteSource {
 public:
  explicit failingSource(size_t good) : good_(good) {}
  ReadResult Read(uint8_t* buf, size_t n) override {
    if (pos_ >= good_) return {0, NewError("disk on fire")};
    size_t k = std::min(n, good_ - pos_);
    std::memset(buf, static_cast<int>(pos_ & 0xFF), k);
    pos_ += k;
    return {k, nullptr};
  }

 private:
  size_t good_;
  size_t pos_ = 0;
};

class stuckSource final : public ByteSource {
 public:
  ReadResult Read(uint8_t*, size_t) override { return {0, nullptr}; }
};

TEST(BlobBoundaries, PiecesScannedSeparatelyFindTheSerialBoundaries) {
  const std::string bytes = randomBytes(200000, 7);
  const std::vector<size_t> want = serialCuts(bytes);
  ASSERT_GT(want.size(), 20u);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  // Piece edges inside the first window, at odd places, and around cuts.
  for (size_t piece : {1ul, 63ul, 64ul, 65ul, 1000ul, 4096ul, 65536ul, 200000ul}) {
    std::vector<size_t> got;
    for (size_t start = 0; start < bytes.size(); start += piece) {
      std::vector<uint32_t> cuts;
      size_t n = std::min(piece, bytes.size() - start);
      findBlobLeafBoundaries(p, start, p + start, n, &cuts);
      for (uint32_t c : cuts) got.push_back(start + c);
    }
    EXPECT_EQ(got, want) << "piece " << piece;
  }
}

TEST(BlobBuild, SameTreeAsAppendingEveryByteToTheChunker) {
  struct tc {
    const char* name;
    std::string bytes;
  };
  const tc cases[] = {
      {"random", randomBytes(300000, 1)},
      {"counter", counterBytes(300000)},
      {"one byte", "x"},
      {"below one window", randomBytes(50, 2)},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    Blob want = serialBlob(c.bytes);
    for (size_t block : {64ul, 777ul, 8192ul, 512ul * 1024}) {
      // Pieces cut in place from bytes in memory, and pieces read out of a
      // stream.
      MemoryByteSource inPlace(c.bytes);
      trickleSource streamed(c.bytes, 5000);
      for (ByteSource* src : {static_cast<ByteSource*>(&inPlace), static_cast<ByteSource*>(&streamed)}) {
        Blob got = internal::newStreamingBlobWithBlockSize(*src, nullptr, block);
        EXPECT_EQ(got.Hash(), want.Hash()) << "block " << block;
        EXPECT_EQ(leafSizes(got), leafSizes(want)) << "block " << block;
        EXPECT_EQ(got.Len(), c.bytes.size());
      }
    }
  }
}

// A source read in part before the build gives the blob of the rest: the
// bytes read before are not the rest's warm-up. Many starting points, so
// that some put a boundary of the rest within its first 64 bytes.
TEST(BlobBuild, PartlyReadMemorySourceGivesTheBlobOfTheRest) {
  const std::string bytes = randomBytes(12000, 9);
  std::vector<uint8_t> skipped(bytes.size());
  for (size_t skip = 1; skip < 3000; skip += 37) {
    MemoryByteSource src(bytes);
    ASSERT_EQ(src.Read(skipped.data(), skip).n, skip);
    EXPECT_EQ(NewBlob(src).Hash(), serialBlob(bytes.substr(skip)).Hash()) << "skip " << skip;
  }
}

TEST(BlobBuild, LeavesEndAtTheSerialBoundariesAndAtTheEnd) {
  const std::string bytes = randomBytes(100000, 3);
  std::vector<size_t> cuts = serialCuts(bytes);
  ASSERT_GT(cuts.size(), 3u);
  MemoryByteSource src(bytes);
  std::vector<size_t> sizes = leafSizes(NewBlob(src));
  std::vector<size_t> ends;
  size_t at = 0;
  for (size_t s : sizes) ends.push_back(at += s);
  EXPECT_EQ(ends.back(), bytes.size());
  if (cuts.back() != bytes.size()) cuts.push_back(bytes.size());
  EXPECT_EQ(ends, cuts);
}

TEST(BlobBuild, BoundaryAtTheLastByteGivesNoEmptyLeaf) {
  const std::string all = randomBytes(100000, 4);
  const std::vector<size_t> cuts = serialCuts(all);
  ASSERT_GE(cuts.size(), 3u);
  const std::string bytes = all.substr(0, cuts[2]);
  MemoryByteSource src(bytes);
  Blob b = NewBlob(src);
  EXPECT_EQ(leafSizes(b), (std::vector<size_t>{cuts[0], cuts[1] - cuts[0], cuts[2] - cuts[1]}));
  EXPECT_EQ(b.Hash(), serialBlob(bytes).Hash());
}

TEST(BlobBuild, EmptyStreamGivesOneEmptyLeaf) {
  MemoryByteSource src("");
  Blob b = NewBlob(src);
  EXPECT_EQ(b.sequence()->seqKind(), sequenceKind::blobLeaf);
  EXPECT_EQ(b.Len(), 0u);
  EXPECT_TRUE(b.Empty());
  EXPECT_TRUE(b.Chunks().empty());
  EXPECT_EQ(b.Type(), BlobType());
  EXPECT_EQ(b.Hash(), serialBlob("").Hash());
  BlobReader r(b);
  uint8_t buf[4];
  ReadResult rr = r.Read(buf, sizeof buf);
  EXPECT_EQ(rr.n, 0u);
  EXPECT_TRUE(IsEndOfData(rr.err));
}

TEST(BlobBuild, StreamWithoutBoundaryIsOneLeafWhateverItsSize) {
  // After 64 equal bytes the window hash is 0: every rotation of the byte's
  // entry appears twice. Pick a byte that also fires nowhere before that.
  std::string bytes;
  for (int b = 0; b < 256 && bytes.empty(); ++b) {
    std::string candidate(600000, static_cast<char>(b));
    if (serialCuts(candidate.substr(0, 200)).empty()) bytes = candidate;
  }
  ASSERT_FALSE(bytes.empty());
  MemoryByteSource src(bytes);
  Blob b = NewBlob(src);
  EXPECT_EQ(b.sequence()->seqKind(), sequenceKind::blobLeaf);
  EXPECT_EQ(b.Len(), bytes.size());
  EXPECT_TRUE(b.Chunks().empty());
  EXPECT_EQ(readAll(b), bytes);
}

TEST(BlobBuild, SameBytesThroughAnyReadSizesGiveTheSameBlob) {
  const std::string bytes = counterBytes(120000) + randomBytes(120000, 5);
  MemoryByteSource whole(bytes);
  Blob want = NewBlob(whole);
  for (size_t step : {1ul, 7ul, 4096ul, 8192ul, 100000ul}) {
    trickleSource src(bytes, step);
    Blob got = NewBlob(src);
    EXPECT_EQ(got.Hash(), want.Hash()) << "step " << step;
    EXPECT_TRUE(got.Equals(want));
  }
  std::istringstream in(bytes);
  IstreamByteSource is(in);
  EXPECT_EQ(NewBlob(is).Hash(), want.Hash());
  EXPECT_FALSE(want.Equals(Value()));
}

TEST(BlobBuild, SourceFailureIsRaisedOnTheCaller) {
  struct tc {
    const char* name;
    std::function<Blob()> build;
    const char* text;
  };
  failingSource early(10);
  failingSource late(3 * 512 * 1024 + 5);
  stuckSource stuck;
  const tc cases[] = {
      {"early", [&] { return NewBlob(early); }, "disk on fire"},
      {"after several pieces", [&] { return NewBlob(late); }, "disk on fire"},
      {"no progress", [&] { return NewBlob(stuck); }, "byte stream: no progress"},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = testutil::failureText([&] { c.build(); });
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
}

TEST(BlobBuild, WithAStoreEveryNodeIsWrittenAndTheBlobReadsThroughIt) {
  const std::string bytes = randomBytes(400000, 6);
  MemoryByteSource memSrc(bytes);
  Blob inMemory = NewBlob(memSrc);

  auto store = std::make_shared<testutil::fakeStore>();
  MemoryByteSource src(bytes);
  Blob stored = NewStreamingBlob(src, store);
  EXPECT_EQ(stored.Hash(), inMemory.Hash());
  ASSERT_EQ(stored.sequence()->seqKind(), sequenceKind::indexedMeta);
  const auto& root = static_cast<const indexedMetaSequence&>(*stored.sequence());
  for (const metaTuple& t : root.tuples()) {
    EXPECT_TRUE(t.child.IsNull());
    EXPECT_FALSE(store->ReadValue(t.ref.TargetHash()).IsNull());
  }
  const std::vector<size_t> leaves = leafSizes(stored);
  EXPECT_EQ(leaves, leafSizes(inMemory));
  EXPECT_GE(store->writes(), static_cast<int>(leaves.size()));
  EXPECT_EQ(readAll(stored, 5000), bytes);
}

TEST(BlobBuild, BuiltIntoAValueStoreReadsBackThroughAnotherStore) {
  const std::string bytes = randomBytes(300000, 8);
  auto cs = NewMemoryStore();
  Blob b = [&] {
    auto vs = NewValueStore(cs);
    MemoryByteSource src(bytes);
    Blob built = NewStreamingBlob(src, vs);
    EXPECT_EQ(readAll(built), bytes);
    vs->WriteValue(built);
    vs->Flush();
    return built;
  }();
  // The first store is gone; the blob it built does not keep it alive.
  auto fresh = NewValueStore(cs);
  Value read = fresh->ReadValue(b.Hash());
  ASSERT_FALSE(read.IsNull());
  EXPECT_EQ(readAll(Blob(read), 7000), bytes);
  EXPECT_TRUE(Blob(read).Equals(b));
}

TEST(BlobBuild, WithAStoreASingleLeafBlobIsThatLeaf) {
  const std::string bytes = "a small blob";
  auto store = std::make_shared<testutil::fakeStore>();
  MemoryByteSource src(bytes);
  Blob b = NewStreamingBlob(src, store.get());
  EXPECT_EQ(b.sequence()->seqKind(), sequenceKind::blobLeaf);
  EXPECT_EQ(b.Hash(), serialBlob(bytes).Hash());
  EXPECT_EQ(readAll(b), bytes);
  EXPECT_FALSE(store->ReadValue(b.Hash()).IsNull());
}

TEST(BlobBuild, LeafChunkFunctionWithAndWithoutSink) {
  std::vector<sequenceItem> items = {sequenceItem(uint8_t{1}), sequenceItem(uint8_t{2})};
  auto [mt, seq] = newBlobLeafChunkFn(nullptr, nullptr)(items);
  EXPECT_EQ(seq->seqLen(), 2);
  EXPECT_EQ(mt.numLeaves, 2u);
  EXPECT_EQ(mt.key.uint64Value(), 2u);
  ASSERT_FALSE(mt.child.IsNull());
  EXPECT_TRUE(mt.ref.Equals(NewRef(mt.child)));
  EXPECT_EQ(mt.ref.Height(), 1u);

  testutil::fakeStore store;
  std::vector<sequenceItem> again = {sequenceItem(uint8_t{1}), sequenceItem(uint8_t{2})};
  auto [smt, sseq] = newBlobLeafChunkFn(nullptr, &store)(again);
  EXPECT_TRUE(smt.child.IsNull());
  EXPECT_EQ(smt.ref.TargetHash(), mt.ref.TargetHash());
  EXPECT_EQ(store.writes(), 1);

  std::vector<sequenceItem> bad = {sequenceItem(Value(Number(1)))};
  EXPECT_THROW(newBlobLeafChunkFn(nullptr, nullptr)(bad), CheckFailure);
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// Many small pieces keep all 16 workers, the reading task and the
// assembler busy at once, with and without a store taking concurrent
// writes; the tree must be the one a single piece gives.
TEST(BlobBuildConcurrent, ManyPiecesInFlightGiveTheSingleWorkerTree) {
  const std::string bytes = randomBytes(600000, 21);
  MemoryByteSource one(bytes);
  Blob want = internal::newStreamingBlobWithBlockSize(one, nullptr, 1 << 20);
  for (bool withStore : {false, true}) {
    auto store = withStore ? std::make_shared<testutil::fakeStore>() : nullptr;
    MemoryByteSource src(bytes);
    Blob got = internal::newStreamingBlobWithBlockSize(src, store, 4096);
    EXPECT_EQ(got.Hash(), want.Hash()) << withStore;
    EXPECT_EQ(readAll(got, 10000), bytes);
  }
}

}  // namespace
}  // namespace tarn
