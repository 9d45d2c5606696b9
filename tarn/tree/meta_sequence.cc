/*
 * Finds the children of a tree's inner nodes, in the tuple's memory or else through the node's
 * reader, and joins runs of siblings into one sequence. A child that had to be read is accepted
 * only if it is a collection whose own tuples have lower refs than the one that led to it.
 * GetChildSequence raises when that fails, while the batch LoadChildSequences stops there and
 * reports a count. GetCompositeChildSequence runs GetChildSequence on worker threads, then
 * concatenates the results in child order.
 */
#include "tarn/tree/meta_sequence.h"

#include <exception>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/tree/blob_leaf_sequence.h"
#include "tarn/tree/collection.h"
#include "tarn/tree/indexed_meta_sequence.h"
#include "tarn/tree/internal/meta_tuples.h"
#include "tarn/tree/list_leaf_sequence.h"
#include "tarn/tree/map_leaf_sequence.h"
#include "tarn/tree/ordered_meta_sequence.h"
#include "tarn/tree/set_leaf_sequence.h"
#include "tarn/util/ordered_parallel.h"
#include "tarn/util/sync/channel.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"

namespace tarn {

namespace {

// A node read through a tuple lies below it: the refs in the node's tuples
// are lower than the tuple's ref (a ref's height is one more than the
// highest ref inside its target). So no walk down a tree can meet a node
// twice, and a store whose nodes name themselves or each other in a loop
// is found out at the first repeat. Returns the first tuple of child that
// is not below mt, or null.
const MetaTuple* NotBelow(const MetaTuple& mt, const Value& child) {
  const Sequence& seq = *CollectionSequence(child);
  // A leaf has no tuples to descend through, so it cannot continue a loop and passes at once.
  if (!seq.IsMeta()) return nullptr;
  const uint64_t height = mt.ref.Height();
  for (const MetaTuple& t : static_cast<const MetaSequence&>(seq).Tuples()) {
    // Equal heights fail too, or a node naming itself would pass. Under a ref of height 3, a tuple
    // of height 2 is accepted and one of height 3 is returned.
    if (t.ref.Height() >= height) return &t;
  }
  return nullptr;
}

// The raising form of NotBelow, for loading a single child; the batch loader calls NotBelow
// directly because it has to stop quietly instead.
void CheckBelow(const MetaTuple& mt, const Value& child) {
  if (const MetaTuple* t = NotBelow(mt, child)) {
    throw CorruptDataError(absl::StrFormat(
        "chunk %s: child %s of height %d is not below the height %d of the ref to it",
        mt.ref.TargetHash().ToString(), t->ref.TargetHash().ToString(), t->ref.Height(),
        mt.ref.Height()));
  }
}

}  // namespace

// ---- MetaSequence ----

MetaSequence::MetaSequence(SequenceKind kind, MetaSequenceData tuples, const tarn::Type* t,
                           ValueReaderPtr vr, uint64_t leaf_count)
    : Sequence(kind, t, std::move(vr), static_cast<int64_t>(tuples.size()), leaf_count),
      tuples_(std::move(tuples)) {}

// Adds one ref per tuple after whatever out already holds, whether or not the child is in memory.
void MetaSequence::AppendChunks(std::vector<Ref>* out) const {
  out->reserve(out->size() + tuples_.size());
  for (const MetaTuple& mt : tuples_) out->push_back(mt.ref);
}

SequenceItem MetaSequence::GetItem(int64_t idx) const { return TupleAt(idx); }

SequencePtr MetaSequence::GetChildSequence(int64_t idx) const {
  const MetaTuple& mt = TupleAt(idx);
  // A child held in memory skips the reader and the height check, which apply only to values that
  // come from storage.
  if (!mt.child.IsNull()) return CollectionSequence(mt.child);
  if (value_reader() == nullptr) {
    Chk.Fail(absl::StrFormat("metaSequence: child %s is not in memory and there is no reader",
                             mt.ref.TargetHash().ToString().c_str()));
  }
  // A null value means the chunk is absent and raises MissingChunkError; a value that is there but
  // unfit raises CorruptDataError, so callers can tell the two apart.
  Value v = mt.ref.TargetValue(*value_reader());
  if (v.IsNull()) {
    throw MissingChunkError(
        absl::StrFormat("metaSequence: child %s not found", mt.ref.TargetHash().ToString()));
  }
  // The kind has to be settled before CheckBelow, which already treats the value as a collection.
  if (!IsCollectionKind(v.Kind())) {
    throw CorruptDataError(absl::StrFormat("metaSequence: child %s is a %s, not a collection",
                                           mt.ref.TargetHash().ToString(), KindToString(v.Kind())));
  }
  CheckBelow(mt, v);
  return CollectionSequence(v);
}

size_t MetaSequence::LoadChildSequences(int64_t from, int64_t to,
                                        std::vector<SequencePtr>* out) const {
  const ChildRun run{this, from, to};
  return tarn::LoadChildSequences(std::span<const ChildRun>(&run, 1), out);
}

// Works in two passes over the same children in the same order. The first checks the arguments and
// gathers the hashes of the children not in memory; the second merges the values read with the
// children held by the tuples. A bad range or reader therefore raises before anything is read or
// appended.
size_t LoadChildSequences(std::span<const ChildRun> runs, std::vector<SequencePtr>* out) {
  std::vector<Hash> stored;
  for (const ChildRun& r : runs) {
    // An empty run, with from equal to to, is allowed, also at the very end of the node.
    if (r.from < 0 || r.from > r.to || r.to > r.node->SeqLen()) {
      Chk.Fail(absl::StrFormat("loadChildSequences: children [%lld, %lld) of %lld",
                               static_cast<long long>(r.from), static_cast<long long>(r.to),
                               static_cast<long long>(r.node->SeqLen())));
    }
    if (r.node->value_reader() != runs[0].node->value_reader()) {
      Chk.Fail("loadChildSequences: nodes with different readers");
    }
    for (int64_t i = r.from; i < r.to; ++i) {
      const MetaTuple& mt = r.node->Tuples()[static_cast<size_t>(i)];
      if (mt.child.IsNull()) stored.push_back(mt.ref.TargetHash());
    }
  }
  std::vector<Value> values(stored.size());
  ValueReader* reader = runs.empty() ? nullptr : runs[0].node->value_reader().get();
  // Without a reader nothing counts as read, so the second pass still delivers the in-memory
  // children ahead of the first stored one.
  const size_t read =
      stored.empty() || reader == nullptr ? 0 : reader->ReadValues(stored, values.data());
  size_t loaded = 0;
  // Position in values, advanced only for stored children. With A and C in memory, B and D stored
  // and read = 1, A, B and C are appended; at D k equals read, and the result is 3.
  size_t k = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    for (int64_t i = runs[r].from; i < runs[r].to; ++i) {
      const MetaTuple& mt = runs[r].node->Tuples()[static_cast<size_t>(i)];
      // The order of the tests matters: k == read guards the access to values[k], and the kind is
      // tested before NotBelow opens the value as a collection.
      if (!mt.child.IsNull()) {
        out[r].push_back(CollectionSequence(mt.child));
      } else if (k == read || !IsCollectionKind(values[k].Kind()) ||
                 NotBelow(mt, values[k]) != nullptr) {
        return loaded;
      } else {
        out[r].push_back(CollectionSequence(values[k++]));
      }
      ++loaded;
    }
  }
  return loaded;
}

// CheckSameKind must come first, since the cast of other is unchecked. The returned function holds
// shared pointers to both nodes, so it stays usable after the caller lets go of them, and it
// compares hashes without loading a child.
CompareFn MetaSequence::RefCompareFn(const SequencePtr& other) const {
  CheckSameKind(other);
  auto self = std::static_pointer_cast<const MetaSequence>(shared_from_this());
  auto o = std::static_pointer_cast<const MetaSequence>(other);
  return [self, o](int64_t i, int64_t j) {
    return self->TupleAt(i).ref.TargetHash() == o->TupleAt(j).ref.TargetHash();
  };
}

SequencePtr MetaSequence::GetCompositeChildSequence(uint64_t start, uint64_t length) const {
  const uint64_t n = static_cast<uint64_t>(SeqLen());
  // Testing start > n first keeps n - start from wrapping, and comparing length with that
  // difference avoids an overflowing start + length. With n = 3 and start = 2, length 2 fails
  // because 2 > 1.
  if (length < 1 || start > n || length > n - start) {
    Chk.Fail(absl::StrFormat(
        "getCompositeChildSequence: children [%llu, %llu+%llu) of %llu",
        static_cast<unsigned long long>(start), static_cast<unsigned long long>(start),
        static_cast<unsigned long long>(length), static_cast<unsigned long long>(n)));
  }

  // A failure while reading one child is carried to this thread and raised
  // here once the pipeline has drained, instead of ending the process on a
  // worker.
  struct Loaded {
    // Null when err is set.
    SequencePtr seq;
    std::exception_ptr err;
  };
  // The input holds every position at once, so it is filled and closed
  // here without a feeding task.
  auto in = std::make_shared<Channel<uint64_t>>(length);
  for (uint64_t i = 0; i < length; i++) in->Send(start + i);
  in->Close();
  // The pipeline drops fn before its output closes, and the output is read
  // to its end below, so no worker uses `this` after the call.
  auto out = NewOrderedParallel(
      in,
      [this](uint64_t i) -> Loaded {
        try {
          return Loaded{GetChildSequence(static_cast<int64_t>(i)), nullptr};
        } catch (...) {
          return Loaded{nullptr, std::current_exception()};
        }
      },
      static_cast<std::ptrdiff_t>(length));

  std::vector<SequencePtr> children;
  children.reserve(length);
  std::exception_ptr first_err;
  // Results arrive in child order, so the error kept is that of the lowest failing child, not the
  // earliest in time. The loop reads on after a failure because workers may still be using this
  // node.
  while (std::optional<Loaded> r = out->Receive()) {
    if (r->err && !first_err) first_err = r->err;
    children.push_back(std::move(r->seq));
  }
  // Must precede any use of children, where a failed child has left a null pointer.
  if (first_err) std::rethrow_exception(first_err);

  const SequenceKind kind = children.front()->SeqKind();
  // The casts below are unchecked and rely on all children being of the kind of the first. There
  // is a first one, since length is at least 1.
  for (const SequencePtr& c : children) {
    if (c->SeqKind() != kind) {
      Chk.Fail(absl::StrFormat("getCompositeChildSequence: a %s among %s children",
                               SequenceKindName(c->SeqKind()), SequenceKindName(kind)));
    }
  }

  switch (kind) {
    case SequenceKind::kIndexedMeta:
    case SequenceKind::kOrderedMeta: {
      // Copying the tuples drops one level of the tree: the grandchildren become direct children
      // of the new node and are not read.
      MetaSequenceData tuples;
      for (const SequencePtr& c : children) {
        const MetaSequenceData& ts = static_cast<const MetaSequence&>(*c).Tuples();
        tuples.insert(tuples.end(), ts.begin(), ts.end());
      }
      if (kind == SequenceKind::kIndexedMeta)
        return NewIndexedMetaSequence(std::move(tuples), Type(), value_reader());
      return NewOrderedMetaSequence(std::move(tuples), Type(), value_reader());
    }
    case SequenceKind::kListLeaf:
    case SequenceKind::kSetLeaf: {
      // Items are appended without sorting, so a joined set is ascending only because its children
      // are in key order; the same holds for the map entries below.
      std::vector<Value> values;
      for (const SequencePtr& c : children) {
        const std::vector<Value>& vs = kind == SequenceKind::kListLeaf
                                           ? static_cast<const ListLeafSequence&>(*c).Values()
                                           : static_cast<const SetLeafSequence&>(*c).Values();
        values.insert(values.end(), vs.begin(), vs.end());
      }
      if (kind == SequenceKind::kListLeaf)
        return NewListLeafSequence(value_reader(), std::move(values));
      return NewSetLeafSequence(value_reader(), std::move(values));
    }
    case SequenceKind::kMapLeaf: {
      std::vector<MapEntry> entries;
      for (const SequencePtr& c : children) {
        const std::vector<MapEntry>& es = static_cast<const MapLeafSequence&>(*c).Entries();
        entries.insert(entries.end(), es.begin(), es.end());
      }
      return NewMapLeafSequence(value_reader(), std::move(entries));
    }
    case SequenceKind::kBlobLeaf: {
      std::vector<uint8_t> bytes;
      for (const SequencePtr& c : children) {
        const std::span<const uint8_t> bs = static_cast<const BlobLeafSequence&>(*c).Bytes();
        bytes.insert(bytes.end(), bs.begin(), bs.end());
      }
      return NewBlobLeafSequence(value_reader(), std::move(bytes));
    }
  }
  // The switch has no default, so a kind without a case ends up here.
  Chk.Fail("getCompositeChildSequence: unknown sequence kind");
  return nullptr;
}

}  // namespace tarn
