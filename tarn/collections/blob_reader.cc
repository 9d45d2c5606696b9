#include "tarn/collections/blob_reader.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "absl/strings/str_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tarn/base/assertions.h"
#include "tarn/tree/blob_leaf_sequence.h"
#include "tarn/tree/meta_sequence.h"

namespace tarn {

BlobReader::BlobReader(const Blob& b) : seq_(b.Sequence()) { PlaceAt(0); }

BlobReader NewBlobReader(const Blob& b) { return BlobReader(b); }

BlobReader Blob::Reader() const { return BlobReader(*this); }

void BlobReader::PlaceAt(uint64_t target) {
  // Everything that can raise comes first: a failed placement leaves the
  // reader as it was.
  CursorPtr cur = NewCursorAtIndex(seq_, target);
  CursorPtr above = cur->Parent() ? cur->Parent()->Clone() : nullptr;
  leaf_ = cur->Seq();
  leaf_pos_ = static_cast<size_t>(std::clamp<int64_t>(cur->Idx(), 0, leaf_->SeqLen()));
  move_on_ = false;
  above_ = std::move(above);
  ahead_.clear();
  later_.clear();
  ahead_from_ = 0;
}

bool BlobReader::LeafFollows() const {
  for (const SequenceCursor* c = above_.get(); c != nullptr; c = c->Parent()) {
    if (c->Idx() < c->Length() - 1) return true;
  }
  return false;
}

namespace {

// A Read into a buffer at least this large copies with stores that bypass
// the caches: a caller with such a buffer reads in bulk and does not look at
// the bytes at once, and ordinary stores would first fetch every line they
// write (32 MiB of leaves copied this way: 4.4 -> 3.4 ms) and push the
// store's tables out of the caches.
constexpr size_t kStreamingReadBytes = 256 * 1024;

void StreamingCopy(uint8_t* p, const uint8_t* from, size_t k) {
#if defined(__SSE2__)
  // Up to the first 16-byte boundary of p, and the tail, the ordinary way.
  const size_t head = std::min(k, (16 - reinterpret_cast<uintptr_t>(p) % 16) % 16);
  std::memcpy(p, from, head);
  size_t i = head;
  for (; i + 64 <= k; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + i + 48), d);
  }
  std::memcpy(p + i, from + i, k - i);
  // The streamed stores are ordered before whatever the caller does next.
  _mm_sfence();
#else
  std::memcpy(p, from, k);
#endif
}

// Leaves are loaded a node at a time while that is quick; once loading one
// node's leaves has taken kSlowBatch (a store whose every read is a round
// trip, such as a cluster far away), a batch takes in the whole nodes after
// it too, up to kReadAheadLeaves leaves, so that such a store is asked for
// many at once. Deeper batches cost a store in memory a little (the leaves
// fall out of the processor's caches before they are read), so a reader
// goes deep only when reads wait.
constexpr size_t kReadAheadLeaves = 512;
constexpr std::chrono::microseconds kSlowBatch{1000};

// The leaves from `from` on of the node `above` stands in, and (with a
// depth above its count) those of the whole nodes after it under the same
// parent while the batch has fewer than depth, as many as load: the batch
// ends before the first leaf that does not load (or is not a leaf), and the
// nodes after it are left out. Raises nothing: a node that cannot be read
// ends the batch, and a later move raises why.
BlobReader::Batch LoadLeaves(const SequenceCursor& above, int64_t from, size_t depth) {
  BlobReader::Batch batch;
  if (!above.Seq()->IsMeta()) return batch;
  const ValueReaderPtr& reader = above.Seq()->value_reader();
  // The nodes of the batch, each with its first child: this one, and those
  // after it under the same parent, read together.
  std::vector<std::pair<SequencePtr, int64_t>> nodes{{above.Seq(), from}};
  size_t leaves = static_cast<size_t>(above.Length() - from);
  const SequenceCursor* up = above.Parent();
  if (reader != nullptr && up != nullptr && up->Seq()->IsMeta() && leaves < depth) {
    // As many nodes as hold the rest of the batch if they are as wide as
    // this one.
    const int64_t wide = std::max<int64_t>(above.Length(), 1);
    const int64_t want = (static_cast<int64_t>(depth - leaves) + wide - 1) / wide;
    const int64_t first = up->Idx() + 1;
    std::vector<SequencePtr> later;
    static_cast<const MetaSequence&>(*up->Seq())
        .LoadChildSequences(first, std::min(up->Length(), first + want), &later);
    for (SequencePtr& node : later) {
      if (leaves >= depth || !node->IsMeta() || node->value_reader() != reader) break;
      leaves += static_cast<size_t>(node->SeqLen());
      nodes.emplace_back(std::move(node), 0);
    }
  }
  // Read through the tree's own batch load, which checks each child against
  // its tuple as a single load does.
  std::vector<ChildRun> runs;
  for (const auto& [node, first] : nodes) {
    runs.push_back({static_cast<const MetaSequence*>(node.get()), first, node->SeqLen()});
  }
  std::vector<std::vector<SequencePtr>> loaded(runs.size());
  LoadChildSequences(runs, loaded.data());
  for (size_t n = 0; n < runs.size(); ++n) {
    std::vector<SequencePtr>& out = n == 0 ? batch.first : batch.later.emplace_back();
    for (SequencePtr& leaf : loaded[n]) {
      // What is not a blob leaf is left to the child's own load, which
      // raises why.
      if (leaf->SeqKind() != SequenceKind::kBlobLeaf) return batch;
      out.push_back(std::move(leaf));
    }
    if (static_cast<int64_t>(out.size()) < runs[n].to - runs[n].from) return batch;
  }
  return batch;
}

}  // namespace

BlobReader::Batch BlobReader::LoadAhead(const SequenceCursor& above, int64_t from) {
  if (deep_) return LoadLeaves(above, from, kReadAheadLeaves);
  const auto start = std::chrono::steady_clock::now();
  Batch batch = LoadLeaves(above, from, 0);
  deep_ = std::chrono::steady_clock::now() - start >= kSlowBatch;
  return batch;
}

SequencePtr BlobReader::ChildAt(const SequenceCursor& above, int64_t i) const {
  if (LoadedAhead(i)) return ahead_[static_cast<size_t>(i - ahead_from_)];
  return above.Seq()->GetChildSequence(i);
}

void BlobReader::NextLeaf() {
  // Loading the leaf, or the nodes above it when it lies in the next node,
  // may raise; the reader then stays where it was. The rest of the leaves
  // of the node are loaded with it, together, as a reader that has moved on
  // once is likely to go on.
  SequencePtr leaf;
  const int64_t next = above_->Idx() + 1;
  if (next < above_->Length()) {
    // Within the node.
    if (!LoadedAhead(next)) {
      Batch batch = LoadAhead(*above_, next);
      ahead_ = std::move(batch.first);
      later_ = std::move(batch.later);
      ahead_from_ = next;
    }
    leaf = ChildAt(*above_, next);
    above_->SetIdx(next);
  } else {
    // Into the next node, once per node: a copy of the levels above moves,
    // so that a failure leaves them as they were.
    CursorPtr above = above_->Clone();
    above->Advance();
    Batch batch;
    if (!later_.empty() && above->Idx() == 0) {
      // Loaded with an earlier node.
      batch.first = std::move(later_.front());
      later_.erase(later_.begin());
      batch.later = std::move(later_);
    } else {
      batch = LoadAhead(*above, above->Idx());
    }
    leaf = batch.first.empty() ? above->GetChildSequence() : batch.first.front();
    above_ = std::move(above);
    ahead_ = std::move(batch.first);
    later_ = std::move(batch.later);
    ahead_from_ = above_->Idx();
  }
  Chk.True(leaf != nullptr, "BlobReader: the level above the leaves is not a meta sequence");
  leaf_ = std::move(leaf);
  leaf_pos_ = 0;
  move_on_ = false;
}

ReadResult BlobReader::Read(uint8_t* p, size_t n) {
  if (move_on_) NextLeaf();
  if (leaf_->SeqKind() != SequenceKind::kBlobLeaf) {
    Chk.Fail(
        absl::StrFormat("BlobReader: a %s at the leaf level", SequenceKindName(leaf_->SeqKind())));
  }
  const std::span<const uint8_t> bytes = static_cast<const BlobLeafSequence&>(*leaf_).Bytes();
  if (leaf_pos_ >= bytes.size()) {
    // The leaf is used up: when a further leaf follows, data remains and
    // the next Read reads that leaf.
    if (LeafFollows()) {
      move_on_ = true;
      return {0, false};
    }
    return {0, true};
  }
  const size_t k = std::min(n, bytes.size() - leaf_pos_);
  if (k == 0) return {0, false};
  if (n >= kStreamingReadBytes) {
    StreamingCopy(p, bytes.data() + leaf_pos_, k);
  } else {
    std::memcpy(p, bytes.data() + leaf_pos_, k);
  }
  leaf_pos_ += k;
  pos_ += k;
  return {k, false};
}

int64_t BlobReader::Seek(int64_t offset, int whence) {
  int64_t base;
  switch (whence) {
    case 0:
      base = 0;
      break;
    case 1:
      base = static_cast<int64_t>(pos_);
      break;
    case 2:
      base = static_cast<int64_t>(Len());
      break;
    default:
      throw InvalidArgumentError("Blob.Reader.Seek: invalid whence");
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) {
    throw InvalidArgumentError("Blob.Reader.Seek: position out of range");
  }
  if (target < 0) throw InvalidArgumentError("Blob.Reader.Seek: negative position");
  PlaceAt(static_cast<uint64_t>(target));
  pos_ = static_cast<uint64_t>(target);
  return target;
}

}  // namespace tarn
