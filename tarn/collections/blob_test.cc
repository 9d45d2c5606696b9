#include "tarn/collections/blob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/collections/blob_boundaries.h"
#include "tarn/collections/blob_build.h"
#include "tarn/collections/blob_reader.h"
#include "tarn/collections/byte_source.h"
#include "tarn/collections/istream_byte_source.h"
#include "tarn/collections/memory_byte_source.h"
#include "tarn/store/value_store.h"
#include "tarn/testing/sequence_test_helpers.h"
#include "tarn/testing/test_support.h"
#include "tarn/tree/boundary_checker.h"
#include "tarn/tree/indexed_meta_sequence.h"
#include "tarn/tree/list_leaf_sequence.h"
#include "tarn/tree/sequence_chunker.h"

namespace tarn {
namespace {

using testutil::RandomBytes;

// The benchmark's blob bytes: a big-endian uint64 counter, 8 bytes a step.
std::string CounterBytes(size_t n) {
  std::string s;
  s.reserve(n + 8);
  for (uint64_t i = 0; s.size() < n; ++i) {
    for (int k = 7; k >= 0; --k) s.push_back(static_cast<char>(i >> (8 * k)));
  }
  return s;
}

// The leaf boundaries of one serial pass of the blob leaf checker, byte by
// byte: the end offset of every leaf that closes at a boundary.
std::vector<size_t> SerialCuts(const std::string& bytes) {
  BoundaryCheckerPtr chk = NewBlobLeafBoundaryChecker();
  std::vector<size_t> cuts;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (chk->Write(SequenceItem(static_cast<uint8_t>(bytes[i])))) cuts.push_back(i + 1);
  }
  return cuts;
}

// The blob the general sequence chunker builds when every byte is appended
// as an item: the reference for the streaming build.
Blob SerialBlob(const std::string& bytes) {
  SequenceChunkerPtr ch =
      NewEmptySequenceChunker(NewBlobLeafChunkFn(nullptr, nullptr),
                              NewIndexedMetaSequenceChunkFn(kBlobKind, nullptr, nullptr),
                              NewBlobLeafBoundaryChecker(), NewIndexedMetaSequenceBoundaryChecker);
  for (char c : bytes) ch->Append(SequenceItem(static_cast<uint8_t>(c)));
  return NewBlob(ch->Done());
}

void CollectLeaves(const SequencePtr& s, std::vector<size_t>* sizes) {
  if (s->SeqKind() == SequenceKind::kBlobLeaf) {
    sizes->push_back(static_cast<size_t>(s->SeqLen()));
    return;
  }
  ASSERT_EQ(s->SeqKind(), SequenceKind::kIndexedMeta);
  for (int64_t i = 0; i < s->SeqLen(); ++i) CollectLeaves(s->GetChildSequence(i), sizes);
}

std::vector<size_t> LeafSizes(const Blob& b) {
  std::vector<size_t> sizes;
  CollectLeaves(b.Sequence(), &sizes);
  return sizes;
}

std::string ReadAll(const Blob& b, size_t chunk = 1 << 16) {
  BlobReader r(b);
  std::string out;
  std::vector<uint8_t> buf(chunk);
  for (int guard = 0; guard < 1 << 24; ++guard) {
    ReadResult rr = r.Read(buf.data(), buf.size());
    out.append(reinterpret_cast<const char*>(buf.data()), rr.n);
    if (rr.end) break;
  }
  return out;
}

// Hands out at most `step` bytes per Read, with a read of 0 bytes and no
// error between every two, and the last bytes together with end of data.
class TrickleSource final : public ByteSource {
 public:
  TrickleSource(const std::string& s, size_t step) : s_(s), step_(step) {}
  ReadResult Read(uint8_t* buf, size_t n) override {
    if ((calls_++ & 1) == 1) return {0, false};
    size_t k = std::min({n, step_, s_.size() - pos_});
    std::memcpy(buf, s_.data() + pos_, k);
    pos_ += k;
    return {k, pos_ == s_.size()};
  }

 private:
  const std::string& s_;
  size_t step_;
  size_t pos_ = 0;
  uint64_t calls_ = 0;
};

// Hands out `good` bytes, then fails with "disk on fire".
class FailingSource final : public ByteSource {
 public:
  explicit FailingSource(size_t good) : good_(good) {}
  ReadResult Read(uint8_t* buf, size_t n) override {
    if (pos_ >= good_) throw IoError("disk on fire");
    size_t k = std::min(n, good_ - pos_);
    std::memset(buf, static_cast<int>(pos_ & 0xFF), k);
    pos_ += k;
    return {k, false};
  }

 private:
  size_t good_;
  size_t pos_ = 0;
};

class StuckSource final : public ByteSource {
 public:
  ReadResult Read(uint8_t*, size_t) override { return {0, false}; }
};

// Both scans (the vector one where the processor has it, and the byte at a
// time one) against the boundary checker fed one byte at a time.
TEST(BlobBoundaries, PiecesScannedSeparatelyFindTheSerialBoundaries) {
  using ScanFn = void (*)(const uint8_t*, size_t, const uint8_t*, size_t, std::vector<uint32_t>*);
  for (const std::string& bytes : {RandomBytes(200000, 7), CounterBytes(300000)}) {
    const std::vector<size_t> want = SerialCuts(bytes);
    ASSERT_GT(want.size(), 20u);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    for (ScanFn scan : {&FindBlobLeafBoundaries, &internal::FindBlobLeafBoundariesScalar}) {
      // Piece edges inside the first window, at odd places, around cuts,
      // and pieces with a tail of less than a vector step.
      for (size_t piece : {1ul, 63ul, 64ul, 65ul, 127ul, 128ul, 191ul, 1000ul, 4096ul, 65536ul,
                           bytes.size()}) {
        std::vector<size_t> got;
        for (size_t start = 0; start < bytes.size(); start += piece) {
          std::vector<uint32_t> cuts;
          size_t n = std::min(piece, bytes.size() - start);
          scan(p, start, p + start, n, &cuts);
          for (uint32_t c : cuts) got.push_back(start + c);
        }
        EXPECT_EQ(got, want) << "piece " << piece;
      }
    }
  }
}

TEST(BlobBuild, SameTreeAsAppendingEveryByteToTheChunker) {
  struct Tc {
    const char* name;
    std::string bytes;
  };
  const Tc cases[] = {
      {"random", RandomBytes(300000, 1)},
      {"counter", CounterBytes(300000)},
      {"one byte", "x"},
      {"below one window", RandomBytes(50, 2)},
  };
  for (const Tc& c : cases) {
    SCOPED_TRACE(c.name);
    Blob want = SerialBlob(c.bytes);
    for (size_t block : {64ul, 777ul, 8192ul, 512ul * 1024}) {
      // Pieces cut in place from bytes in memory, and pieces read out of a
      // stream.
      MemoryByteSource in_place(c.bytes);
      TrickleSource streamed(c.bytes, 5000);
      for (ByteSource* src :
           {static_cast<ByteSource*>(&in_place), static_cast<ByteSource*>(&streamed)}) {
        Blob got = internal::NewStreamingBlobWithBlockSize(*src, nullptr, block);
        EXPECT_EQ(got.Hash(), want.Hash()) << "block " << block;
        EXPECT_EQ(LeafSizes(got), LeafSizes(want)) << "block " << block;
        EXPECT_EQ(got.Len(), c.bytes.size());
      }
    }
  }
}

// A source read in part before the build gives the blob of the rest: the
// bytes read before are not the rest's warm-up. Many starting points, so
// that some put a boundary of the rest within its first 64 bytes.
TEST(BlobBuild, PartlyReadMemorySourceGivesTheBlobOfTheRest) {
  const std::string bytes = RandomBytes(12000, 9);
  std::vector<uint8_t> skipped(bytes.size());
  for (size_t skip = 1; skip < 3000; skip += 37) {
    MemoryByteSource src(bytes);
    ASSERT_EQ(src.Read(skipped.data(), skip).n, skip);
    EXPECT_EQ(NewBlob(src).Hash(), SerialBlob(bytes.substr(skip)).Hash()) << "skip " << skip;
  }
}

TEST(BlobBuild, LeavesEndAtTheSerialBoundariesAndAtTheEnd) {
  const std::string bytes = RandomBytes(100000, 3);
  std::vector<size_t> cuts = SerialCuts(bytes);
  ASSERT_GT(cuts.size(), 3u);
  MemoryByteSource src(bytes);
  std::vector<size_t> sizes = LeafSizes(NewBlob(src));
  std::vector<size_t> ends;
  size_t at = 0;
  for (size_t s : sizes) ends.push_back(at += s);
  EXPECT_EQ(ends.back(), bytes.size());
  if (cuts.back() != bytes.size()) cuts.push_back(bytes.size());
  EXPECT_EQ(ends, cuts);
}

TEST(BlobBuild, BoundaryAtTheLastByteGivesNoEmptyLeaf) {
  const std::string all = RandomBytes(100000, 4);
  const std::vector<size_t> cuts = SerialCuts(all);
  ASSERT_GE(cuts.size(), 3u);
  const std::string bytes = all.substr(0, cuts[2]);
  MemoryByteSource src(bytes);
  Blob b = NewBlob(src);
  EXPECT_EQ(LeafSizes(b), (std::vector<size_t>{cuts[0], cuts[1] - cuts[0], cuts[2] - cuts[1]}));
  EXPECT_EQ(b.Hash(), SerialBlob(bytes).Hash());
}

TEST(BlobBuild, EmptyStreamGivesOneEmptyLeaf) {
  MemoryByteSource src("");
  Blob b = NewBlob(src);
  EXPECT_EQ(b.Sequence()->SeqKind(), SequenceKind::kBlobLeaf);
  EXPECT_EQ(b.Len(), 0u);
  EXPECT_TRUE(b.Empty());
  EXPECT_TRUE(b.Chunks().empty());
  EXPECT_EQ(b.Type(), BlobType());
  EXPECT_EQ(b.Hash(), SerialBlob("").Hash());
  BlobReader r(b);
  uint8_t buf[4];
  ReadResult rr = r.Read(buf, sizeof buf);
  EXPECT_EQ(rr.n, 0u);
  EXPECT_TRUE(rr.end);
}

TEST(BlobBuild, StreamWithoutBoundaryIsOneLeafWhateverItsSize) {
  // After 64 equal bytes the window hash is 0: every rotation of the byte's
  // entry appears twice. Pick a byte that also fires nowhere before that.
  std::string bytes;
  for (int b = 0; b < 256 && bytes.empty(); ++b) {
    std::string candidate(600000, static_cast<char>(b));
    if (SerialCuts(candidate.substr(0, 200)).empty()) bytes = candidate;
  }
  ASSERT_FALSE(bytes.empty());
  MemoryByteSource src(bytes);
  Blob b = NewBlob(src);
  EXPECT_EQ(b.Sequence()->SeqKind(), SequenceKind::kBlobLeaf);
  EXPECT_EQ(b.Len(), bytes.size());
  EXPECT_TRUE(b.Chunks().empty());
  EXPECT_EQ(ReadAll(b), bytes);
}

TEST(BlobBuild, SameBytesThroughAnyReadSizesGiveTheSameBlob) {
  const std::string bytes = CounterBytes(120000) + RandomBytes(120000, 5);
  MemoryByteSource whole(bytes);
  Blob want = NewBlob(whole);
  for (size_t step : {1ul, 7ul, 4096ul, 8192ul, 100000ul}) {
    TrickleSource src(bytes, step);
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
  struct Tc {
    const char* name;
    std::function<Blob()> build;
    const char* text;
  };
  FailingSource early(10);
  FailingSource late(3 * 512 * 1024 + 5);
  StuckSource stuck;
  const Tc cases[] = {
      {"early", [&] { return NewBlob(early); }, "disk on fire"},
      {"after several pieces", [&] { return NewBlob(late); }, "disk on fire"},
      {"no progress", [&] { return NewBlob(stuck); }, "byte stream: no progress"},
  };
  for (const Tc& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = testutil::FailureText([&] { c.build(); });
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
}

TEST(BlobBuild, WithAStoreEveryNodeIsWrittenAndTheBlobReadsThroughIt) {
  const std::string bytes = RandomBytes(400000, 6);
  MemoryByteSource mem_src(bytes);
  Blob in_memory = NewBlob(mem_src);

  auto store = std::make_shared<testutil::FakeStore>();
  MemoryByteSource src(bytes);
  Blob stored = NewStreamingBlob(src, store);
  EXPECT_EQ(stored.Hash(), in_memory.Hash());
  ASSERT_EQ(stored.Sequence()->SeqKind(), SequenceKind::kIndexedMeta);
  const auto& root = static_cast<const IndexedMetaSequence&>(*stored.Sequence());
  for (const MetaTuple& t : root.Tuples()) {
    EXPECT_TRUE(t.child.IsNull());
    EXPECT_FALSE(store->ReadValue(t.ref.TargetHash()).IsNull());
  }
  const std::vector<size_t> leaves = LeafSizes(stored);
  EXPECT_EQ(leaves, LeafSizes(in_memory));
  EXPECT_GE(store->Writes(), static_cast<int>(leaves.size()));
  EXPECT_EQ(ReadAll(stored, 5000), bytes);
}

TEST(BlobBuild, BuiltIntoAValueStoreReadsBackThroughAnotherStore) {
  const std::string bytes = RandomBytes(300000, 8);
  auto cs = NewMemoryStore();
  Blob b = [&] {
    auto vs = NewValueStore(cs);
    MemoryByteSource src(bytes);
    Blob built = NewStreamingBlob(src, vs);
    EXPECT_EQ(ReadAll(built), bytes);
    vs->WriteValue(built);
    vs->Flush();
    return built;
  }();
  // The first store is gone; the blob it built does not keep it alive.
  auto fresh = NewValueStore(cs);
  Value read = fresh->ReadValue(b.Hash());
  ASSERT_FALSE(read.IsNull());
  EXPECT_EQ(ReadAll(Blob(read), 7000), bytes);
  EXPECT_TRUE(Blob(read).Equals(b));
}

TEST(BlobBuild, WithAStoreASingleLeafBlobIsThatLeaf) {
  const std::string bytes = "a small blob";
  auto store = std::make_shared<testutil::FakeStore>();
  MemoryByteSource src(bytes);
  Blob b = NewStreamingBlob(src, store.get());
  EXPECT_EQ(b.Sequence()->SeqKind(), SequenceKind::kBlobLeaf);
  EXPECT_EQ(b.Hash(), SerialBlob(bytes).Hash());
  EXPECT_EQ(ReadAll(b), bytes);
  EXPECT_FALSE(store->ReadValue(b.Hash()).IsNull());
}

TEST(BlobBuild, LeafChunkFunctionWithAndWithoutSink) {
  std::vector<SequenceItem> items = {SequenceItem(uint8_t{1}), SequenceItem(uint8_t{2})};
  auto [mt, seq] = NewBlobLeafChunkFn(nullptr, nullptr)(items);
  EXPECT_EQ(seq->SeqLen(), 2);
  EXPECT_EQ(mt.num_leaves, 2u);
  EXPECT_EQ(mt.key.Uint64Value(), 2u);
  ASSERT_FALSE(mt.child.IsNull());
  EXPECT_TRUE(mt.ref.Equals(NewRef(mt.child)));
  EXPECT_EQ(mt.ref.Height(), 1u);

  testutil::FakeStore store;
  std::vector<SequenceItem> again = {SequenceItem(uint8_t{1}), SequenceItem(uint8_t{2})};
  auto [smt, sseq] = NewBlobLeafChunkFn(nullptr, &store)(again);
  EXPECT_TRUE(smt.child.IsNull());
  EXPECT_EQ(smt.ref.TargetHash(), mt.ref.TargetHash());
  EXPECT_EQ(store.Writes(), 1);

  std::vector<SequenceItem> bad = {SequenceItem(Value(Number(1)))};
  EXPECT_THROW(NewBlobLeafChunkFn(nullptr, nullptr)(bad), InvariantError);
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// Many small pieces keep all 16 workers, the reading task and the
// assembler busy at once, with and without a store taking concurrent
// writes; the tree must be the one a single piece gives.
TEST(BlobBuildConcurrent, ManyPiecesInFlightGiveTheSingleWorkerTree) {
  const std::string bytes = RandomBytes(600000, 21);
  MemoryByteSource one(bytes);
  Blob want = internal::NewStreamingBlobWithBlockSize(one, nullptr, 1 << 20);
  for (bool with_store : {false, true}) {
    auto store = with_store ? std::make_shared<testutil::FakeStore>() : nullptr;
    MemoryByteSource src(bytes);
    Blob got = internal::NewStreamingBlobWithBlockSize(src, store, 4096);
    EXPECT_EQ(got.Hash(), want.Hash()) << with_store;
    EXPECT_EQ(ReadAll(got, 10000), bytes);
  }
}

}  // namespace
}  // namespace tarn
