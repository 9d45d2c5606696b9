#include "tarn/collections/blob_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <random>
#include <string>
#include <vector>

#include "tarn/collections/blob_build.h"
#include "tarn/collections/byte_source.h"
#include "tarn/collections/memory_byte_source.h"
#include "tarn/testing/sequence_test_helpers.h"
#include "tarn/testing/test_support.h"
#include "tarn/tree/meta_sequence.h"

namespace tarn {
namespace {

using testutil::RandomBytes;

Blob BlobOf(const std::string& bytes) {
  MemoryByteSource src(bytes);
  return NewBlob(src);
}

std::vector<size_t> LeafSizes(const SequencePtr& s) {
  if (s->IsLeaf()) return {static_cast<size_t>(s->SeqLen())};
  std::vector<size_t> out;
  for (int64_t i = 0; i < s->SeqLen(); ++i) {
    std::vector<size_t> sub = LeafSizes(s->GetChildSequence(i));
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

// Reads n bytes (or up to the end) from r into a string.
std::string ReadN(BlobReader& r, size_t n) {
  std::string out;
  std::vector<uint8_t> buf(4096);
  while (out.size() < n) {
    ReadResult rr = r.Read(buf.data(), std::min(buf.size(), n - out.size()));
    out.append(reinterpret_cast<const char*>(buf.data()), rr.n);
    if (rr.end) break;
  }
  return out;
}

class BlobReaderTest : public ::testing::Test {
 protected:
  const std::string bytes = RandomBytes(60000, 11);
  const Blob blob = BlobOf(bytes);
};

TEST_F(BlobReaderTest, OneReadReturnsOneLeafAtMostAndAZeroReadAtItsEnd) {
  const std::vector<size_t> leaves = LeafSizes(blob.Sequence());
  ASSERT_GT(leaves.size(), 3u);
  // Big enough for the whole blob: every Read still stops at its leaf's end.
  std::vector<uint8_t> buf(bytes.size() + 10);
  BlobReader r(blob);
  std::string got;
  for (size_t i = 0; i < leaves.size(); ++i) {
    ReadResult rr = r.Read(buf.data(), buf.size());
    EXPECT_EQ(rr.n, leaves[i]) << "leaf " << i;
    EXPECT_FALSE(rr.end);
    got.append(reinterpret_cast<const char*>(buf.data()), rr.n);
    EXPECT_EQ(r.Pos(), got.size());
    if (i + 1 < leaves.size()) {
      ReadResult zero = r.Read(buf.data(), buf.size());
      EXPECT_EQ(zero.n, 0u);
      EXPECT_FALSE(zero.end);
    }
  }
  EXPECT_EQ(got, bytes);
  for (int i = 0; i < 2; ++i) {
    ReadResult end = r.Read(buf.data(), buf.size());
    EXPECT_EQ(end.n, 0u);
    EXPECT_TRUE(end.end);
  }
}

TEST_F(BlobReaderTest, SmallReadsReturnEveryByteOnceInOrder) {
  for (size_t step : {1ul, 999ul, 4096ul}) {
    BlobReader r(blob);
    std::string got;
    std::vector<uint8_t> buf(step);
    for (;;) {
      ReadResult rr = r.Read(buf.data(), buf.size());
      got.append(reinterpret_cast<const char*>(buf.data()), rr.n);
      if (rr.end) break;
    }
    EXPECT_EQ(got, bytes) << "step " << step;
  }
}

// Reads into a buffer large enough for bulk copies, starting at every
// alignment and mid-leaf, give the same bytes and leave the rest alone.
TEST_F(BlobReaderTest, LargeBufferReadsGiveTheSameBytesAtAnyAlignment) {
  std::vector<uint8_t> big(400 * 1024 + 64);
  for (size_t align : {0, 1, 7, 15, 16, 33}) {
    for (int64_t start : {0, 12345}) {
      SCOPED_TRACE(::testing::Message() << "align " << align << " start " << start);
      std::fill(big.begin(), big.end(), 0xEE);
      BlobReader r(blob);
      r.Seek(start, 0);
      uint8_t* p = big.data() + align;
      const size_t room = big.size() - 64;
      size_t n = 0;
      for (;;) {
        ReadResult rr = r.Read(p + n, room - n);
        n += rr.n;
        if (rr.end) break;
      }
      ASSERT_EQ(n, bytes.size() - static_cast<size_t>(start));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), n),
                bytes.substr(static_cast<size_t>(start)));
      EXPECT_EQ(p[n], 0xEE);
      if (align > 0) {
        EXPECT_EQ(p[-1], 0xEE);
      }
    }
  }
}

TEST_F(BlobReaderTest, ReadOfNoBytesInsideALeafReturnsNothingAndNoError) {
  BlobReader r(blob);
  ReadResult rr = r.Read(nullptr, 0);
  EXPECT_EQ(rr.n, 0u);
  EXPECT_FALSE(rr.end);
  EXPECT_EQ(ReadN(r, 10), bytes.substr(0, 10));
}

TEST_F(BlobReaderTest, SeekMovesToTheTargetAndReadsFromThere) {
  const auto len = static_cast<int64_t>(bytes.size());
  const std::vector<size_t> leaves = LeafSizes(blob.Sequence());
  const auto second_leaf = static_cast<int64_t>(leaves[0]);
  struct Tc {
    int64_t offset;
    int whence;
    int64_t want;
  };
  const Tc cases[] = {
      {0, 0, 0},
      {1234, 0, 1234},
      {second_leaf, 0, second_leaf},
      {second_leaf - 1, 0, second_leaf - 1},
      {-10, 2, len - 10},
      {100, 1, 200},
      {-100, 1, 0},
      {0, 2, len},
      {5, 2, len + 5},
      {len * 3, 0, len * 3},
  };
  for (const Tc& c : cases) {
    BlobReader r(blob);
    ASSERT_EQ(r.Seek(100, 0), 100);
    EXPECT_EQ(r.Seek(c.offset, c.whence), c.want) << c.offset << " " << c.whence;
    EXPECT_EQ(r.Pos(), static_cast<uint64_t>(c.want));
    std::string got = ReadN(r, 3000);
    if (c.want >= len) {
      EXPECT_EQ(got, "");
      uint8_t b;
      EXPECT_TRUE(r.Read(&b, 1).end);
    } else {
      EXPECT_EQ(got, bytes.substr(static_cast<size_t>(c.want), 3000)) << c.want;
    }
  }
}

TEST_F(BlobReaderTest, SeekErrorsLeaveTheReaderWhereItWas) {
  struct Tc {
    int64_t offset;
    int whence;
    const char* text;
  };
  const Tc cases[] = {
      {0, 3, "Blob.Reader.Seek: invalid whence"},
      {0, -1, "Blob.Reader.Seek: invalid whence"},
      {-1, 0, "Blob.Reader.Seek: negative position"},
      {-501, 1, "Blob.Reader.Seek: negative position"},
      {-static_cast<int64_t>(bytes.size()) - 1, 2, "Blob.Reader.Seek: negative position"},
      {INT64_MAX, 1, "Blob.Reader.Seek: position out of range"},
  };
  for (const Tc& c : cases) {
    BlobReader r(blob);
    ASSERT_EQ(ReadN(r, 500), bytes.substr(0, 500));
    try {
      r.Seek(c.offset, c.whence);
      ADD_FAILURE() << "no failure for " << c.text;
    } catch (const InvalidArgumentError& e) {
      EXPECT_EQ(e.Message(), c.text);
    }
    EXPECT_EQ(r.Pos(), 500u);
    EXPECT_EQ(ReadN(r, 2000), bytes.substr(500, 2000));
  }
}

TEST(BlobReader, ReadsAStoredTreeThroughItsStore) {
  const std::string bytes = RandomBytes(150000, 12);
  auto store = std::make_shared<testutil::FakeStore>();
  MemoryByteSource src(bytes);
  Blob b = NewStreamingBlob(src, store);
  BlobReader r = NewBlobReader(b);
  EXPECT_EQ(ReadN(r, bytes.size() + 1), bytes);
  r.Seek(77777, 0);
  EXPECT_EQ(ReadN(r, 10), bytes.substr(77777, 10));
  EXPECT_GT(store->Reads(), 0);
}

// The leaf hashes of a stored blob in order, and for each node above the
// leaves the index of its first leaf.
struct StoredLeaves {
  std::vector<Hash> leaves;
  std::vector<size_t> node_starts;
};

StoredLeaves LeavesOf(const SequencePtr& s) {
  StoredLeaves out;
  std::function<void(const SequencePtr&)> walk = [&](const SequencePtr& s) {
    const auto& m = static_cast<const MetaSequence&>(*s);
    bool leaves_here = false;
    for (int64_t i = 0; i < s->SeqLen(); ++i) {
      SequencePtr c = m.GetChildSequence(i);
      if (c->IsMeta()) {
        walk(c);
        continue;
      }
      if (!leaves_here) out.node_starts.push_back(out.leaves.size());
      leaves_here = true;
      out.leaves.push_back(m.TupleAt(i).ref.TargetHash());
    }
  };
  walk(s);
  return out;
}

// A store that notes the size of every batch read.
class BatchLogStore : public testutil::FakeStore {
 public:
  size_t ReadValues(std::span<const Hash> hs, Value* out) override {
    batches.push_back(hs.size());
    return FakeStore::ReadValues(hs, out);
  }
  std::vector<size_t> batches;
};

// 4 MB of random bytes: some two thousand leaves under a few dozen nodes,
// several batches of leaves read ahead.
constexpr size_t kManyNodesBytes = 4000000;

// Reading on from leaf to leaf through a slow store loads the leaves of the
// nodes after the current one with it, so that the store is asked for
// hundreds at once, each leaf once.
TEST(BlobReader, ReadsLeavesOfSeveralNodesInOneBatch) {
  const std::string bytes = RandomBytes(kManyNodesBytes, 14);
  auto store = std::make_shared<BatchLogStore>();
  MemoryByteSource src(bytes);
  Blob b = NewStreamingBlob(src, store);
  const StoredLeaves tree = LeavesOf(b.Sequence());
  ASSERT_GE(tree.node_starts.size(), 20u);
  size_t widest_node = 0;
  for (size_t i = 0; i < tree.node_starts.size(); ++i) {
    const size_t end = i + 1 < tree.node_starts.size() ? tree.node_starts[i + 1] : tree.leaves.size();
    widest_node = std::max(widest_node, end - tree.node_starts[i]);
  }
  ASSERT_GT(tree.leaves.size(), 512 + widest_node);
  // The reader's first batch is slow.
  store->Delay(tree.leaves[1], std::chrono::milliseconds(5));

  const size_t reads_before = store->ReadOrder().size();
  BlobReader r = NewBlobReader(b);
  EXPECT_TRUE(ReadN(r, bytes.size() + 1) == bytes);
  // Batches of nodes and of their leaves: a few, not one a node.
  EXPECT_LT(2 * store->batches.size(), tree.node_starts.size())
      << testing::PrintToString(store->batches);
  EXPECT_LE(*std::max_element(store->batches.begin(), store->batches.end()), 512 + widest_node);
  std::vector<Hash> leaves_read;
  const std::vector<Hash> order = store->ReadOrder();
  for (size_t i = reads_before; i < order.size(); ++i) {
    const Hash& h = order[i];
    if (std::find(tree.leaves.begin(), tree.leaves.end(), h) != tree.leaves.end()) {
      leaves_read.push_back(h);
    }
  }
  // The first leaf comes with the reader's placement, every other leaf in
  // a batch, each once and in order.
  EXPECT_EQ(leaves_read, tree.leaves);
}

// A leaf that does not load raises only at the Read that reaches it, after
// every byte before it, and leaves the reader there, whether it lies in the
// reader's first node, at the start of a node read ahead with an earlier
// one, inside such a node, or in a later batch (from a slow store, which
// the reader reads deep).
TEST(BlobReader, AMissingStoredLeafRaisesAtItsOwnRead) {
  const std::string bytes = RandomBytes(kManyNodesBytes, 13);
  auto store = std::make_shared<testutil::FakeStore>();
  MemoryByteSource src(bytes);
  Blob b = NewStreamingBlob(src, store);
  const StoredLeaves tree = LeavesOf(b.Sequence());
  const std::vector<size_t> sizes = LeafSizes(b.Sequence());
  ASSERT_GE(tree.node_starts.size(), 8u);
  ASSERT_GT(tree.leaves.size(), 600u);
  store->Delay(tree.leaves[1], std::chrono::milliseconds(5));
  for (size_t k : {size_t{5}, tree.node_starts[2], tree.node_starts[2] + 3, size_t{600}}) {
    SCOPED_TRACE(k);
    size_t start = 0;
    for (size_t i = 0; i < k; ++i) start += sizes[i];
    Value kept = store->ReadValue(tree.leaves[k]);
    store->Forget(tree.leaves[k]);

    BlobReader r = NewBlobReader(b);
    std::string got;
    std::vector<uint8_t> buf(1000);
    const std::string failure = testutil::FailureText([&] {
      for (;;) {
        ReadResult rr = r.Read(buf.data(), buf.size());
        got.append(reinterpret_cast<const char*>(buf.data()), rr.n);
        if (rr.end) break;
      }
    });
    EXPECT_NE(failure.find("not found"), std::string::npos) << failure;
    EXPECT_TRUE(got == bytes.substr(0, start));
    EXPECT_EQ(r.Pos(), start);
    // The leaves after it still read.
    const size_t after = start + sizes[k];
    r.Seek(static_cast<int64_t>(after), 0);
    EXPECT_TRUE(ReadN(r, bytes.size()) == bytes.substr(after));
    store->WriteValue(kept);
  }
}

}  // namespace
}  // namespace tarn
