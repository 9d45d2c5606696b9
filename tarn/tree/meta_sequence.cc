#include "tarn/tree/meta_sequence.h"

#include <exception>
#include <utility>
#include <vector>

#include "tarn/base/assertions.h"
#include "tarn/collections/blob.h"
#include "tarn/tree/collection.h"
#include "tarn/tree/leaf_sequences.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"
#include "tarn/util/ordered_parallel.h"
#include "tarn/util/sync/channel.h"

namespace tarn {

namespace {

// The collection type that tuple mt's child has, from its ref type (Ref of
// that collection type). Raises unless it is of kind `want`.
const Type* childCollectionType(const metaTuple& mt, TarnKind want) {
  const Type* rt = mt.ref.Type();
  if (rt->Kind() != RefKind) {
    Chk.Fail(Sprintf("metaTuple: ref of type kind %s", KindToString(rt->Kind()).c_str()));
  }
  const Type* ct = rt->ElemTypes().at(0);
  if (ct->Kind() != want) {
    Chk.Fail(Sprintf("metaTuple: child of kind %s in a %s tree", KindToString(ct->Kind()).c_str(),
                           KindToString(want).c_str()));
  }
  return ct;
}

void addDistinct(std::vector<const Type*>* ts, const Type* t) {
  for (const Type* x : *ts) {
    if (x == t) return;
  }
  ts->push_back(t);
}

// The union of element number `pos` of each tuple's child collection type.
const Type* unionOfChildElemTypes(const metaSequenceData& tuples, TarnKind kind, size_t pos) {
  std::vector<const Type*> ts;
  for (const metaTuple& mt : tuples) {
    const std::vector<const Type*>& elems = childCollectionType(mt, kind)->ElemTypes();
    if (elems.size() <= pos) {
      Chk.Fail(Sprintf("metaTuple: child %s type with %zu element types", KindToString(kind).c_str(),
                             elems.size()));
    }
    addDistinct(&ts, elems[pos]);
  }
  return MakeUnionType(ts);
}

// The tuples of a closed chunk, moved out of the items; *numLeaves gets the
// sum of their leaf counts.
metaSequenceData takeTuples(std::vector<sequenceItem>& items, uint64_t* numLeaves) {
  metaSequenceData tuples;
  tuples.reserve(items.size());
  uint64_t n = 0;
  for (sequenceItem& item : items) {
    metaTuple* mt = std::get_if<metaTuple>(&item);
    if (mt == nullptr) Chk.Fail("meta chunk function: an item that is not a metaTuple");
    n += mt->numLeaves;
    tuples.push_back(std::move(*mt));
  }
  *numLeaves = n;
  return tuples;
}

// The tuple standing for col: written through sink when there is one (no
// child kept), else NewRef of col with col as the in-memory child.
metaTuple tupleFor(const Value& col, orderedKey key, uint64_t numLeaves, ValueWriter* sink) {
  if (sink != nullptr) return newMetaTuple(sink->WriteValue(col), std::move(key), numLeaves, Value());
  return newMetaTuple(NewRef(col), std::move(key), numLeaves, col);
}

}  // namespace

// ---- metaSequence ----

metaSequence::metaSequence(sequenceKind kind, metaSequenceData tuples, const tarn::Type* t, ValueReaderPtr vr,
                           uint64_t leafCount)
    : sequence(kind, t, std::move(vr), static_cast<int64_t>(tuples.size()), leafCount),
      tuples_(std::move(tuples)) {}

void metaSequence::AppendChunks(RefSlice* out) const {
  out->reserve(out->size() + tuples_.size());
  for (const metaTuple& mt : tuples_) out->push_back(mt.ref);
}

sequenceItem metaSequence::getItem(int64_t idx) const { return tupleAt(idx); }

sequencePtr metaSequence::getChildSequence(int64_t idx) const {
  const metaTuple& mt = tupleAt(idx);
  if (!mt.child.IsNull()) return collectionSequence(mt.child);
  if (valueReader() == nullptr) {
    Chk.Fail(Sprintf("metaSequence: child %s is not in memory and there is no reader",
                           mt.ref.TargetHash().String().c_str()));
  }
  Value v = mt.ref.TargetValue(*valueReader());
  if (v.IsNull()) {
    Chk.Fail(Sprintf("metaSequence: child %s not found", mt.ref.TargetHash().String().c_str()));
  }
  if (!IsCollectionKind(v.Kind())) {
    Chk.Fail(Sprintf("metaSequence: child %s is a %s, not a collection", mt.ref.TargetHash().String().c_str(),
                           KindToString(v.Kind()).c_str()));
  }
  return collectionSequence(v);
}

size_t metaSequence::loadChildSequences(int64_t from, int64_t to, std::vector<sequencePtr>* out) const {
  if (from < 0 || from > to || to > seqLen()) {
    Chk.Fail(Sprintf("loadChildSequences: children [%lld, %lld) of %lld", static_cast<long long>(from),
                           static_cast<long long>(to), static_cast<long long>(seqLen())));
  }
  std::vector<Hash> stored;
  for (int64_t i = from; i < to; ++i) {
    const metaTuple& mt = tuples_[static_cast<size_t>(i)];
    if (mt.child.IsNull()) stored.push_back(mt.ref.TargetHash());
  }
  std::vector<Value> values(stored.size());
  const size_t read =
      stored.empty() || valueReader() == nullptr ? 0 : valueReader()->ReadValues(stored, values.data());
  const size_t before = out->size();
  size_t k = 0;
  for (int64_t i = from; i < to; ++i) {
    const metaTuple& mt = tuples_[static_cast<size_t>(i)];
    if (!mt.child.IsNull()) {
      out->push_back(collectionSequence(mt.child));
      continue;
    }
    if (k == read || !IsCollectionKind(values[k].Kind())) break;
    out->push_back(collectionSequence(values[k++]));
  }
  return out->size() - before;
}

compareFn metaSequence::refCompareFn(const sequencePtr& other) const {
  checkSameKind(other);
  auto self = std::static_pointer_cast<const metaSequence>(shared_from_this());
  auto o = std::static_pointer_cast<const metaSequence>(other);
  return [self, o](int64_t i, int64_t j) {
    return self->tupleAt(i).ref.TargetHash() == o->tupleAt(j).ref.TargetHash();
  };
}

sequencePtr metaSequence::getCompositeChildSequence(uint64_t start, uint64_t length) const {
  const uint64_t n = static_cast<uint64_t>(seqLen());
  if (length < 1 || start > n || length > n - start) {
    Chk.Fail(Sprintf("getCompositeChildSequence: children [%llu, %llu+%llu) of %llu",
                           static_cast<unsigned long long>(start), static_cast<unsigned long long>(start),
                           static_cast<unsigned long long>(length), static_cast<unsigned long long>(n)));
  }

  // A failure while reading one child is carried to this thread and raised
  // here once the pipeline has drained, instead of ending the process on a
  // worker.
  struct loaded {
    sequencePtr seq;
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
      [this](uint64_t i) -> loaded {
        try {
          return loaded{getChildSequence(static_cast<int64_t>(i)), nullptr};
        } catch (...) {
          return loaded{nullptr, std::current_exception()};
        }
      },
      static_cast<std::ptrdiff_t>(length));

  std::vector<sequencePtr> children;
  children.reserve(length);
  std::exception_ptr firstErr;
  while (std::optional<loaded> r = out->Receive()) {
    if (r->err && !firstErr) firstErr = r->err;
    children.push_back(std::move(r->seq));
  }
  if (firstErr) std::rethrow_exception(firstErr);

  const sequenceKind kind = children.front()->seqKind();
  for (const sequencePtr& c : children) {
    if (c->seqKind() != kind) {
      Chk.Fail(Sprintf("getCompositeChildSequence: a %s among %s children", sequenceKindName(c->seqKind()),
                             sequenceKindName(kind)));
    }
  }

  switch (kind) {
    case sequenceKind::indexedMeta:
    case sequenceKind::orderedMeta: {
      metaSequenceData tuples;
      for (const sequencePtr& c : children) {
        const metaSequenceData& ts = static_cast<const metaSequence&>(*c).tuples();
        tuples.insert(tuples.end(), ts.begin(), ts.end());
      }
      if (kind == sequenceKind::indexedMeta) return newIndexedMetaSequence(std::move(tuples), Type(), valueReader());
      return newOrderedMetaSequence(std::move(tuples), Type(), valueReader());
    }
    case sequenceKind::listLeaf:
    case sequenceKind::setLeaf: {
      ValueSlice values;
      for (const sequencePtr& c : children) {
        const ValueSlice& vs = kind == sequenceKind::listLeaf ? static_cast<const listLeafSequence&>(*c).values()
                                                              : static_cast<const setLeafSequence&>(*c).values();
        values.insert(values.end(), vs.begin(), vs.end());
      }
      if (kind == sequenceKind::listLeaf) return newListLeafSequence(valueReader(), std::move(values));
      return newSetLeafSequence(valueReader(), std::move(values));
    }
    case sequenceKind::mapLeaf: {
      mapEntrySlice entries;
      for (const sequencePtr& c : children) {
        const mapEntrySlice& es = static_cast<const mapLeafSequence&>(*c).entries();
        entries.insert(entries.end(), es.begin(), es.end());
      }
      return newMapLeafSequence(valueReader(), std::move(entries));
    }
    case sequenceKind::blobLeaf: {
      std::vector<uint8_t> bytes;
      for (const sequencePtr& c : children) {
        const std::span<const uint8_t> bs = static_cast<const blobLeafSequence&>(*c).bytes();
        bytes.insert(bytes.end(), bs.begin(), bs.end());
      }
      return newBlobLeafSequence(valueReader(), std::move(bytes));
    }
  }
  Chk.Fail("getCompositeChildSequence: unknown sequence kind");
  return nullptr;
}

// ---- indexedMetaSequence ----

indexedMetaSequence::indexedMetaSequence(metaSequenceData tuples, const tarn::Type* t, ValueReaderPtr vr,
                                         std::vector<uint64_t> offsets)
    : metaSequence(sequenceKind::indexedMeta, std::move(tuples), t, std::move(vr),
                   offsets.empty() ? 0 : offsets.back()),
      offsets_(std::move(offsets)) {
  Chk.True(offsets_.size() == this->tuples().size(), "indexedMetaSequence: one offset per tuple");
}

uint64_t indexedMetaSequence::getOffset(int64_t idx) const {
  checkIndex(idx);
  return offsets_[static_cast<size_t>(idx)] - 1;
}

compareFn indexedMetaSequence::getCompareFn(const sequencePtr& other) const { return refCompareFn(other); }

// ---- orderedMetaSequence ----

orderedMetaSequence::orderedMetaSequence(metaSequenceData tuples, const tarn::Type* t, ValueReaderPtr vr,
                                         uint64_t leafCount)
    : metaSequence(sequenceKind::orderedMeta, std::move(tuples), t, std::move(vr), leafCount) {}

orderedKey orderedMetaSequence::getKey(int64_t idx) const { return tupleAt(idx).key; }

bool orderedMetaSequence::keyLess(int64_t idx, const orderedKey& key) const { return tupleAt(idx).key.Less(key); }

compareFn orderedMetaSequence::getCompareFn(const sequencePtr& other) const { return refCompareFn(other); }

// ---- constructors ----

std::shared_ptr<const indexedMetaSequence> newIndexedMetaSequence(metaSequenceData tuples, const Type* t,
                                                                  ValueReaderPtr vr) {
  Chk.True(!tuples.empty(), "newIndexedMetaSequence: no tuples");
  std::vector<uint64_t> offsets;
  offsets.reserve(tuples.size());
  uint64_t sum = 0;
  for (const metaTuple& mt : tuples) {
    sum += mt.key.uint64Value();
    offsets.push_back(sum);
  }
  return std::make_shared<const indexedMetaSequence>(std::move(tuples), t, std::move(vr), std::move(offsets));
}

std::shared_ptr<const indexedMetaSequence> newListMetaSequence(metaSequenceData tuples, ValueReaderPtr vr) {
  Chk.True(!tuples.empty(), "newListMetaSequence: no tuples");
  const Type* t = MakeListType(unionOfChildElemTypes(tuples, ListKind, 0));
  return newIndexedMetaSequence(std::move(tuples), t, std::move(vr));
}

std::shared_ptr<const indexedMetaSequence> newBlobMetaSequence(metaSequenceData tuples, ValueReaderPtr vr) {
  return newIndexedMetaSequence(std::move(tuples), BlobType(), std::move(vr));
}

std::shared_ptr<const orderedMetaSequence> newOrderedMetaSequence(metaSequenceData tuples, const Type* t,
                                                                  ValueReaderPtr vr) {
  Chk.True(!tuples.empty(), "newOrderedMetaSequence: no tuples");
  uint64_t leafCount = 0;
  for (const metaTuple& mt : tuples) leafCount += mt.numLeaves;
  return std::make_shared<const orderedMetaSequence>(std::move(tuples), t, std::move(vr), leafCount);
}

std::shared_ptr<const orderedMetaSequence> newSetMetaSequence(metaSequenceData tuples, ValueReaderPtr vr) {
  Chk.True(!tuples.empty(), "newSetMetaSequence: no tuples");
  const Type* t = MakeSetType(unionOfChildElemTypes(tuples, SetKind, 0));
  return newOrderedMetaSequence(std::move(tuples), t, std::move(vr));
}

std::shared_ptr<const orderedMetaSequence> newMapMetaSequence(metaSequenceData tuples, ValueReaderPtr vr) {
  Chk.True(!tuples.empty(), "newMapMetaSequence: no tuples");
  const Type* k = unionOfChildElemTypes(tuples, MapKind, 0);
  const Type* v = unionOfChildElemTypes(tuples, MapKind, 1);
  return newOrderedMetaSequence(std::move(tuples), MakeMapType(k, v), std::move(vr));
}

// ---- chunk functions ----

makeChunkFn newIndexedMetaSequenceChunkFn(TarnKind kind, ValueReaderPtr source, ValueWriter* sink) {
  return [kind, source = std::move(source), sink](std::vector<sequenceItem>& items) {
    if (kind != ListKind && kind != BlobKind) {
      Chk.Fail(Sprintf("indexed meta chunk function for kind %s, want List or Blob",
                             KindToString(kind).c_str()));
    }
    uint64_t numLeaves = 0;
    metaSequenceData tuples = takeTuples(items, &numLeaves);
    orderedKey key = orderedKeyFromSum(tuples);
    std::shared_ptr<const indexedMetaSequence> seq;
    Value col;
    if (kind == ListKind) {
      seq = newListMetaSequence(std::move(tuples), source);
      col = newList(seq);
    } else {
      seq = newBlobMetaSequence(std::move(tuples), source);
      col = newBlob(seq);
    }
    return std::pair<metaTuple, sequencePtr>(tupleFor(col, std::move(key), numLeaves, sink), std::move(seq));
  };
}

makeChunkFn newOrderedMetaSequenceChunkFn(TarnKind kind, ValueReaderPtr source, ValueWriter* sink) {
  return [kind, source = std::move(source), sink](std::vector<sequenceItem>& items) {
    if (kind != SetKind && kind != MapKind) {
      Chk.Fail(Sprintf("ordered meta chunk function for kind %s, want Set or Map",
                             KindToString(kind).c_str()));
    }
    uint64_t numLeaves = 0;
    metaSequenceData tuples = takeTuples(items, &numLeaves);
    orderedKey key = lastTuple(tuples).key;
    std::shared_ptr<const orderedMetaSequence> seq;
    Value col;
    if (kind == SetKind) {
      seq = newSetMetaSequence(std::move(tuples), source);
      col = newSet(seq);
    } else {
      seq = newMapMetaSequence(std::move(tuples), source);
      col = newMap(seq);
    }
    return std::pair<metaTuple, sequencePtr>(tupleFor(col, std::move(key), numLeaves, sink), std::move(seq));
  };
}

}  // namespace tarn
