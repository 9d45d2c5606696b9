#include "tarn/collections/blob_build.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <span>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/collections/blob_boundaries.h"
#include "tarn/tree/blob_leaf_sequence.h"
#include "tarn/tree/boundary_checker.h"
#include "tarn/tree/indexed_meta_sequence.h"
#include "tarn/tree/sequence_chunker.h"
#include "tarn/util/ordered_parallel.h"
#include "tarn/util/sync/channel.h"
#include "tarn/util/sync/task_pool.h"
#include "tarn/util/sync/wait_group.h"
#include "tarn/value/type_cache.h"
#include "tarn/value/value_prefetch.h"

namespace tarn {

namespace {

// The reading task asks the source for at most this many bytes at a time.
constexpr size_t kReadBufferSize = 8192;
// The bytes of a leaf that spans pieces are gathered in a buffer that starts
// this large and doubles whenever full.
constexpr size_t kInitialLeafBufferSize = 8192;
constexpr size_t kInputQueueCapacity = 16;
// Results of pieces the assembler has not taken yet (see BuildBlob).
constexpr size_t kResultQueueCapacity = 16;
constexpr std::ptrdiff_t kWorkers = 16;
// The stream is read in pieces of this size; each piece is one pipeline
// item, scanned for boundaries and cut into leaves by one worker. Every
// item costs a few thread hand-overs, and on a busy machine each hand-over
// can wait for a processor; pieces of about 256 leaves of random bytes keep
// that cost small, while a 32 MiB stream still gives 64 items to share
// among the 16 workers.
constexpr size_t kBlockSize = 512 * 1024;
// Reads in a row that return neither bytes nor an error before the source
// counts as stuck.
constexpr int kMaxEmptyReads = 100;

// A piece of the stream: len bytes at `at`, preceded by the warm bytes, the
// end of the stream before the piece. A piece read from the source lies in
// mem, which has kBlobLeafWindow bytes of room in front for the warm bytes;
// a piece of a stream that lies in memory is a view of it (mem is null).
struct Block {
  std::shared_ptr<uint8_t[]> mem;
  const uint8_t* at = nullptr;
  size_t warm = 0;
  size_t len = 0;

  const uint8_t* data() const { return at; }
};

// The buffers of pieces the assembler is done with, for the reading task to
// fill again: fresh memory would cost a page fault per page. Holds at most
// the pieces in flight. Any thread.
class BlockPool {
 public:
  explicit BlockPool(size_t bytes) : bytes(bytes) {}

  std::shared_ptr<uint8_t[]> Get() {
    {
      MutexLock l(mu_);
      if (!free_.empty()) {
        std::shared_ptr<uint8_t[]> m = std::move(free_.back());
        free_.pop_back();
        return m;
      }
    }
    return std::shared_ptr<uint8_t[]>(new uint8_t[bytes]);
  }

  void Put(std::shared_ptr<uint8_t[]> m) {
    if (!m || m.use_count() != 1) return;
    MutexLock l(mu_);
    free_.push_back(std::move(m));
  }

 private:
  const size_t bytes;
  Mutex mu_;
  std::vector<std::shared_ptr<uint8_t[]>> free_ ABSL_GUARDED_BY(mu_);
};

// What a worker makes of a piece. When no boundary falls in it (has_cut
// false) the whole piece continues the open leaf. Otherwise data[0, head)
// closes the leaf left open before the piece, tuples holds the tuple of
// every leaf that lies wholly inside it, and data[tail, len) opens the next
// one.
struct BlockResult {
  Block b;
  bool has_cut = false;
  size_t head = 0;
  size_t tail = 0;
  std::vector<MetaTuple> tuples;
  std::exception_ptr failure;
};

// The tuple of a new leaf over p[0, n). The assembler needs only the tuple
// (whose child, without a sink, holds the leaf): the leaf's own handle is
// dropped here, on the thread that made it, where changing its reference
// count costs no cache miss.
MetaTuple LeafTuple(const ValueReaderPtr& vr, ValueWriter* sink, const uint8_t* p, size_t n) {
  return ChunkBlobLeaf(vr, sink, NewBlobLeafBuffer(p, n)).first;
}

BlockResult CutBlock(Block b, const ValueReaderPtr& vr, ValueWriter* sink) {
  BlockResult r;
  try {
    std::vector<uint32_t> cuts;
    FindBlobLeafBoundaries(b.data() - b.warm, b.warm, b.data(), b.len, &cuts);
    if (!cuts.empty()) {
      r.has_cut = true;
      r.head = cuts.front();
      r.tail = cuts.back();
      r.tuples.reserve(cuts.size() - 1);
      for (size_t i = 1; i < cuts.size(); ++i) {
        r.tuples.push_back(LeafTuple(vr, sink, b.data() + cuts[i - 1], cuts[i] - cuts[i - 1]));
      }
    }
  } catch (...) {
    // A failure on a worker would end the process; hand it to the caller.
    r.failure = std::current_exception();
  }
  r.b = std::move(b);
  return r;
}

// Reads the source into pieces and sends them on `in`, until the end of the
// stream or until asked to stop. Raises the source's failure.
void ReadPieces(ByteSource& src, size_t block_size, BlockPool& pool, Channel<Block>& in,
                const std::atomic<bool>& stop) {
  if (std::optional<std::span<const uint8_t>> all = src.TakeRemaining()) {
    // The stream lies in memory: the pieces are views of it, each warmed up
    // by the bytes in front of it, and nothing is copied.
    for (size_t off = 0; off < all->size() && !stop.load(std::memory_order_relaxed);
         off += block_size) {
      Block b;
      b.at = all->data() + off;
      b.warm = std::min(off, kBlobLeafWindow);
      b.len = std::min(block_size, all->size() - off);
      in.Send(std::move(b));
    }
    return;
  }
  uint8_t prev[kBlobLeafWindow];
  size_t prev_len = 0;
  int empty_reads = 0;
  bool end = false;
  while (!end && !stop.load(std::memory_order_relaxed)) {
    Block b;
    b.mem = pool.Get();
    b.warm = prev_len;
    std::memcpy(b.mem.get() + kBlobLeafWindow - prev_len, prev, prev_len);
    uint8_t* data = b.mem.get() + kBlobLeafWindow;
    b.at = data;
    while (b.len < block_size) {
      const size_t want = std::min(kReadBufferSize, block_size - b.len);
      ReadResult rr = src.Read(data + b.len, want);
      if (rr.n > want) {
        throw InvalidArgumentError(
            absl::StrFormat("byte stream: Read returned %d bytes for a buffer of %d", rr.n, want));
      }
      b.len += rr.n;
      if (rr.end) {
        end = true;
        break;
      }
      if (rr.n > 0) {
        empty_reads = 0;
      } else if (++empty_reads >= kMaxEmptyReads) {
        throw IoError("byte stream: no progress");
      }
    }
    if (b.len == 0) break;
    // The warm bytes of the next piece: the last 64 of warm + data.
    uint8_t joined[2 * kBlobLeafWindow];
    const size_t keep_data = std::min(b.len, kBlobLeafWindow);
    const size_t keep_prev = std::min(prev_len, kBlobLeafWindow - keep_data);
    std::memcpy(joined, prev + prev_len - keep_prev, keep_prev);
    std::memcpy(joined + keep_prev, data + b.len - keep_data, keep_data);
    prev_len = keep_prev + keep_data;
    std::memcpy(prev, joined, prev_len);
    in.Send(std::move(b));
  }
}

// Gathers the bytes of a leaf that spans pieces.
class LeafBuffer {
 public:
  void Append(const uint8_t* p, size_t n) {
    if (n == 0) return;
    size_t cap = std::max(buf_.capacity(), kInitialLeafBufferSize);
    while (cap < buf_.size() + n) cap *= 2;
    buf_.reserve(cap);
    buf_.insert(buf_.end(), p, p + n);
  }
  bool empty() const { return buf_.empty(); }
  // The gathered bytes in a leaf buffer of exactly their length; the
  // buffer is emptied and keeps its room.
  std::shared_ptr<const std::string> Take() {
    std::shared_ptr<const std::string> out = NewBlobLeafBuffer(buf_.data(), buf_.size());
    buf_.clear();
    return out;
  }

 private:
  std::vector<uint8_t> buf_;
};

// The levels above the leaves, fed with the tuples of the leaves in stream
// order; the chunker's leaf level is used only for an empty stream.
class BlobAssembler {
 public:
  BlobAssembler(ValueReaderPtr vr, ValueWriter* sink) : vr_(std::move(vr)), sink_(sink) {}

  void Add(BlockResult& r) {
    if (!r.has_cut) {
      open_.Append(r.b.data(), r.b.len);
      return;
    }
    if (open_.empty()) {
      AppendTuple(LeafTuple(vr_, sink_, r.b.data(), r.head));
    } else {
      open_.Append(r.b.data(), r.head);
      CutOpen();
    }
    // The tuples were made on another thread: their refs' nodes, which the
    // chunker reads first, are asked for all at once.
    for (const MetaTuple& t : r.tuples) PrefetchNode(t.ref);
    for (MetaTuple& t : r.tuples) AppendTuple(std::move(t));
    open_.Append(r.b.data() + r.tail, r.b.len - r.tail);
  }

  SequencePtr Finish() {
    // The last leaf ends with the stream; a boundary at the last byte left
    // nothing open, so there is no empty last leaf.
    if (!open_.empty()) CutOpen();
    if (!meta_) {
      std::vector<SequenceItem> none;
      return NewBlobLeafChunkFn(vr_, sink_)(none).second;
    }
    return meta_->Done();
  }

 private:
  void CutOpen() { AppendTuple(ChunkBlobLeaf(vr_, sink_, open_.Take()).first); }

  void AppendTuple(MetaTuple mt) {
    if (!meta_) {
      MakeChunkFn meta_fn = NewIndexedMetaSequenceChunkFn(kBlobKind, vr_, sink_);
      // The same level the leaf chunker would make as its parent.
      meta_ = NewEmptySequenceChunker(meta_fn, meta_fn, NewIndexedMetaSequenceBoundaryChecker(),
                                      NewIndexedMetaSequenceBoundaryChecker);
    }
    meta_->Append(std::move(mt));
  }

  ValueReaderPtr vr_;
  ValueWriter* sink_;
  LeafBuffer open_;
  SequenceChunkerPtr meta_;
};

// Reads through a store while the store lives; nothing once it is gone.
class WeakStoreReader final : public ValueReader {
 public:
  explicit WeakStoreReader(std::weak_ptr<ValueReadWriter> vrw) : vrw_(std::move(vrw)) {}
  Value ReadValue(const Hash& h) override {
    std::shared_ptr<ValueReadWriter> vrw = vrw_.lock();
    return vrw ? vrw->ReadValue(h) : Value();
  }
  // Batches reach the store as batches.
  size_t ReadValues(std::span<const Hash> hs, Value* out) override {
    std::shared_ptr<ValueReadWriter> vrw = vrw_.lock();
    return vrw ? vrw->ReadValues(hs, out) : 0;
  }

 private:
  std::weak_ptr<ValueReadWriter> vrw_;
};

// The reader the nodes of a blob built into vrw read their children with.
// It holds the store weakly: a store that keeps the values written to it
// would otherwise be kept alive by them for ever. A value store has such a
// reader of its own.
ValueReaderPtr ReaderFor(const std::shared_ptr<ValueReadWriter>& vrw) {
  if (!vrw) return nullptr;
  if (ValueReaderPtr own = vrw->ChildReader()) return own;
  return std::make_shared<WeakStoreReader>(vrw);
}

Blob BuildBlob(ByteSource& r, const ValueReaderPtr& vr, ValueWriter* sink, size_t block_size) {
  if (block_size < kBlobLeafWindow || block_size >= (size_t{1} << 32)) {
    Chk.Fail(absl::StrFormat("blob piece size %zu", block_size));
  }

  auto in = std::make_shared<Channel<Block>>(kInputQueueCapacity);
  auto out = NewOrderedParallel(
      in, [vr, sink](Block b) { return CutBlock(std::move(b), vr, sink); }, kWorkers);

  auto pool = std::make_shared<BlockPool>(kBlobLeafWindow + block_size);
  // The reading task uses r, which lives on this thread's stack: this call
  // returns, or raises, only after the task has ended.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto read_failure = std::make_shared<std::exception_ptr>();
  auto read_done = std::make_shared<WaitGroup>();
  read_done->Add(1);
  try {
    StartTask([&r, block_size, pool, in, stop, read_failure, read_done] {
      try {
        ReadPieces(r, block_size, *pool, *in, *stop);
      } catch (...) {
        *read_failure = std::current_exception();
      }
      in->Close();
      read_done->Done();
    });
  } catch (...) {
    in->Close();
    while (out->Receive()) {
    }
    throw;
  }

  // The results pass through a queue of their own, filled from the
  // pipeline by a task as they come: the pipeline hands each result over
  // while it holds its lock, so without the queue every worker that
  // finishes a piece would wait while the assembler works on the piece
  // before.
  std::shared_ptr<Channel<BlockResult>> results =
      std::make_shared<Channel<BlockResult>>(kResultQueueCapacity);
  auto drained = std::make_shared<WaitGroup>();
  drained->Add(1);
  try {
    StartTask([out, results, drained] {
      while (std::optional<BlockResult> res = out->Receive()) results->Send(std::move(*res));
      results->Close();
      drained->Done();
    });
  } catch (...) {
    // Without the task the results are taken from the pipeline directly.
    drained->Done();
    results = out;
  }

  BlobAssembler assembler(vr, sink);
  std::exception_ptr failure;
  // Every result is taken, also after a failure, so that no task stays
  // blocked on the pipeline.
  while (std::optional<BlockResult> res = results->Receive()) {
    if (failure) continue;
    if (res->failure) {
      failure = res->failure;
    } else {
      try {
        assembler.Add(*res);
        pool->Put(std::move(res->b.mem));
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (failure) stop->store(true, std::memory_order_relaxed);
  }
  drained->Wait();
  read_done->Wait();
  // A read failure comes first: the pieces after it were never made.
  if (*read_failure) std::rethrow_exception(*read_failure);
  if (failure) std::rethrow_exception(failure);
  return NewBlob(assembler.Finish());
}

}  // namespace

std::pair<MetaTuple, SequencePtr> ChunkBlobLeaf(const ValueReaderPtr& vr, ValueWriter* sink,
                                                std::shared_ptr<const std::string> buff) {
  std::shared_ptr<const BlobLeafSequence> leaf = NewBlobLeafSequenceOver(vr, std::move(buff));
  const auto n = leaf->SeqLen();
  SequencePtr seq = std::move(leaf);
  Blob blob = NewBlob(seq);
  if (sink) {
    Ref ref = sink->WriteValue(blob);
    return {NewMetaTuple(std::move(ref), OrderedKeyFromInt(n), static_cast<uint64_t>(n), Value()),
            std::move(seq)};
  }
  // NewRef of a leaf: it holds no refs, so its height is 1. The ref type is
  // interned once rather than looked up under the type cache's lock by
  // every worker for every leaf.
  static const Type* const kBlobRefType = MakeRefType(BlobType());
  Ref ref = ConstructRef(kBlobRefType, blob.Hash(), 1);
  return {
      NewMetaTuple(std::move(ref), OrderedKeyFromInt(n), static_cast<uint64_t>(n), std::move(blob)),
      std::move(seq)};
}

MakeChunkFn NewBlobLeafChunkFn(ValueReaderPtr vr, ValueWriter* sink) {
  return [vr = std::move(vr), sink](std::vector<SequenceItem>& items) {
    std::shared_ptr<std::string> buff = NewBlobLeafBuffer(items.size());
    char* p = buff->data() + kBlobLeafHeaderSize;
    for (const SequenceItem& item : items) *p++ = static_cast<char>(ItemByte(item));
    return ChunkBlobLeaf(vr, sink, std::move(buff));
  };
}

Blob NewBlob(ByteSource& r) { return BuildBlob(r, nullptr, nullptr, kBlockSize); }

Blob NewStreamingBlob(ByteSource& r, std::shared_ptr<ValueReadWriter> vrw) {
  return BuildBlob(r, ReaderFor(vrw), vrw.get(), kBlockSize);
}

Blob NewStreamingBlob(ByteSource& r, ValueReadWriter* vrw) {
  // Shares no ownership: the caller keeps the store alive.
  ValueReaderPtr vr = vrw != nullptr ? vrw->ChildReader() : nullptr;
  if (vr == nullptr) vr = ValueReaderPtr(std::shared_ptr<void>(), vrw);
  return BuildBlob(r, vr, vrw, kBlockSize);
}

namespace internal {
Blob NewStreamingBlobWithBlockSize(ByteSource& r, std::shared_ptr<ValueReadWriter> vrw,
                                   size_t block_size) {
  return BuildBlob(r, ReaderFor(vrw), vrw.get(), block_size);
}
}  // namespace internal

}  // namespace tarn
