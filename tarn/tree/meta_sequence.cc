#include "absl/strings/str_format.h"
#include "tarn/tree/meta_sequence.h"

#include <exception>
#include <utility>
#include <vector>

#include "tarn/base/assertions.h"
#include "tarn/collections/blob.h"
#include "tarn/tree/collection.h"
#include "tarn/tree/list_leaf_sequence.h"
#include "tarn/tree/set_leaf_sequence.h"
#include "tarn/tree/map_leaf_sequence.h"
#include "tarn/tree/blob_leaf_sequence.h"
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
const Type* ChildCollectionType(const MetaTuple& mt, TarnKind want) {
  const Type* rt = mt.ref.Type();
  if (rt->Kind() != kRefKind) {
    Chk.Fail(absl::StrFormat("metaTuple: ref of type kind %s", KindToString(rt->Kind()).c_str()));
  }
  const Type* ct = rt->ElemTypes().at(0);
  if (ct->Kind() != want) {
    Chk.Fail(absl::StrFormat("metaTuple: child of kind %s in a %s tree", KindToString(ct->Kind()).c_str(),
                           KindToString(want).c_str()));
  }
  return ct;
}

void AddDistinct(std::vector<const Type*>* ts, const Type* t) {
  for (const Type* x : *ts) {
    if (x == t) return;
  }
  ts->push_back(t);
}

// The union of element number `pos` of each tuple's child collection type.
const Type* UnionOfChildElemTypes(const MetaSequenceData& tuples, TarnKind kind, size_t pos) {
  std::vector<const Type*> ts;
  for (const MetaTuple& mt : tuples) {
    const std::vector<const Type*>& elems = ChildCollectionType(mt, kind)->ElemTypes();
    if (elems.size() <= pos) {
      Chk.Fail(absl::StrFormat("metaTuple: child %s type with %zu element types", KindToString(kind).c_str(),
                             elems.size()));
    }
    AddDistinct(&ts, elems[pos]);
  }
  return MakeUnionType(ts);
}

// The tuples of a closed chunk, moved out of the items; *numLeaves gets the
// sum of their leaf counts.
MetaSequenceData TakeTuples(std::vector<SequenceItem>& items, uint64_t* num_leaves) {
  MetaSequenceData tuples;
  tuples.reserve(items.size());
  uint64_t n = 0;
  for (SequenceItem& item : items) {
    MetaTuple* mt = std::get_if<MetaTuple>(&item);
    if (mt == nullptr) Chk.Fail("meta chunk function: an item that is not a metaTuple");
    n += mt->num_leaves;
    tuples.push_back(std::move(*mt));
  }
  *num_leaves = n;
  return tuples;
}

// The tuple standing for col: written through sink when there is one (no
// child kept), else NewRef of col with col as the in-memory child.
MetaTuple TupleFor(const Value& col, OrderedKey key, uint64_t num_leaves, ValueWriter* sink) {
  if (sink != nullptr) return NewMetaTuple(sink->WriteValue(col), std::move(key), num_leaves, Value());
  return NewMetaTuple(NewRef(col), std::move(key), num_leaves, col);
}

}  // namespace

// ---- MetaSequence ----

MetaSequence::MetaSequence(SequenceKind kind, MetaSequenceData tuples, const tarn::Type* t, ValueReaderPtr vr,
                           uint64_t leaf_count)
    : Sequence(kind, t, std::move(vr), static_cast<int64_t>(tuples.size()), leaf_count),
      tuples_(std::move(tuples)) {}

void MetaSequence::AppendChunks(std::vector<Ref>* out) const {
  out->reserve(out->size() + tuples_.size());
  for (const MetaTuple& mt : tuples_) out->push_back(mt.ref);
}

SequenceItem MetaSequence::GetItem(int64_t idx) const { return TupleAt(idx); }

SequencePtr MetaSequence::GetChildSequence(int64_t idx) const {
  const MetaTuple& mt = TupleAt(idx);
  if (!mt.child.IsNull()) return CollectionSequence(mt.child);
  if (value_reader() == nullptr) {
    Chk.Fail(absl::StrFormat("metaSequence: child %s is not in memory and there is no reader",
                           mt.ref.TargetHash().ToString().c_str()));
  }
  Value v = mt.ref.TargetValue(*value_reader());
  if (v.IsNull()) {
    throw MissingChunkError(
        absl::StrFormat("metaSequence: child %s not found", mt.ref.TargetHash().ToString()));
  }
  if (!IsCollectionKind(v.Kind())) {
    throw CorruptDataError(absl::StrFormat("metaSequence: child %s is a %s, not a collection",
                                           mt.ref.TargetHash().ToString(), KindToString(v.Kind())));
  }
  return CollectionSequence(v);
}

size_t MetaSequence::LoadChildSequences(int64_t from, int64_t to, std::vector<SequencePtr>* out) const {
  if (from < 0 || from > to || to > SeqLen()) {
    Chk.Fail(absl::StrFormat("loadChildSequences: children [%lld, %lld) of %lld", static_cast<long long>(from),
                           static_cast<long long>(to), static_cast<long long>(SeqLen())));
  }
  std::vector<Hash> stored;
  for (int64_t i = from; i < to; ++i) {
    const MetaTuple& mt = tuples_[static_cast<size_t>(i)];
    if (mt.child.IsNull()) stored.push_back(mt.ref.TargetHash());
  }
  std::vector<Value> values(stored.size());
  const size_t read =
      stored.empty() || value_reader() == nullptr ? 0 : value_reader()->ReadValues(stored, values.data());
  const size_t before = out->size();
  size_t k = 0;
  for (int64_t i = from; i < to; ++i) {
    const MetaTuple& mt = tuples_[static_cast<size_t>(i)];
    if (!mt.child.IsNull()) {
      out->push_back(CollectionSequence(mt.child));
      continue;
    }
    if (k == read || !IsCollectionKind(values[k].Kind())) break;
    out->push_back(CollectionSequence(values[k++]));
  }
  return out->size() - before;
}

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
  if (length < 1 || start > n || length > n - start) {
    Chk.Fail(absl::StrFormat("getCompositeChildSequence: children [%llu, %llu+%llu) of %llu",
                           static_cast<unsigned long long>(start), static_cast<unsigned long long>(start),
                           static_cast<unsigned long long>(length), static_cast<unsigned long long>(n)));
  }

  // A failure while reading one child is carried to this thread and raised
  // here once the pipeline has drained, instead of ending the process on a
  // worker.
  struct Loaded {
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
  while (std::optional<Loaded> r = out->Receive()) {
    if (r->err && !first_err) first_err = r->err;
    children.push_back(std::move(r->seq));
  }
  if (first_err) std::rethrow_exception(first_err);

  const SequenceKind kind = children.front()->SeqKind();
  for (const SequencePtr& c : children) {
    if (c->SeqKind() != kind) {
      Chk.Fail(absl::StrFormat("getCompositeChildSequence: a %s among %s children", SequenceKindName(c->SeqKind()),
                             SequenceKindName(kind)));
    }
  }

  switch (kind) {
    case SequenceKind::kIndexedMeta:
    case SequenceKind::kOrderedMeta: {
      MetaSequenceData tuples;
      for (const SequencePtr& c : children) {
        const MetaSequenceData& ts = static_cast<const MetaSequence&>(*c).Tuples();
        tuples.insert(tuples.end(), ts.begin(), ts.end());
      }
      if (kind == SequenceKind::kIndexedMeta) return NewIndexedMetaSequence(std::move(tuples), Type(), value_reader());
      return NewOrderedMetaSequence(std::move(tuples), Type(), value_reader());
    }
    case SequenceKind::kListLeaf:
    case SequenceKind::kSetLeaf: {
      std::vector<Value> values;
      for (const SequencePtr& c : children) {
        const std::vector<Value>& vs = kind == SequenceKind::kListLeaf ? static_cast<const ListLeafSequence&>(*c).Values()
                                                              : static_cast<const SetLeafSequence&>(*c).Values();
        values.insert(values.end(), vs.begin(), vs.end());
      }
      if (kind == SequenceKind::kListLeaf) return NewListLeafSequence(value_reader(), std::move(values));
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
  Chk.Fail("getCompositeChildSequence: unknown sequence kind");
  return nullptr;
}

// ---- IndexedMetaSequence ----

IndexedMetaSequence::IndexedMetaSequence(MetaSequenceData tuples, const tarn::Type* t, ValueReaderPtr vr,
                                         std::vector<uint64_t> offsets)
    : MetaSequence(SequenceKind::kIndexedMeta, std::move(tuples), t, std::move(vr),
                   offsets.empty() ? 0 : offsets.back()),
      offsets_(std::move(offsets)) {
  Chk.True(offsets_.size() == this->Tuples().size(), "indexedMetaSequence: one offset per tuple");
}

uint64_t IndexedMetaSequence::GetOffset(int64_t idx) const {
  CheckIndex(idx);
  return offsets_[static_cast<size_t>(idx)] - 1;
}

CompareFn IndexedMetaSequence::GetCompareFn(const SequencePtr& other) const { return RefCompareFn(other); }

// ---- OrderedMetaSequence ----

OrderedMetaSequence::OrderedMetaSequence(MetaSequenceData tuples, const tarn::Type* t, ValueReaderPtr vr,
                                         uint64_t leaf_count)
    : MetaSequence(SequenceKind::kOrderedMeta, std::move(tuples), t, std::move(vr), leaf_count) {}

OrderedKey OrderedMetaSequence::GetKey(int64_t idx) const { return TupleAt(idx).key; }

bool OrderedMetaSequence::KeyLess(int64_t idx, const OrderedKey& key) const { return TupleAt(idx).key.Less(key); }

CompareFn OrderedMetaSequence::GetCompareFn(const SequencePtr& other) const { return RefCompareFn(other); }

// ---- constructors ----

std::shared_ptr<const IndexedMetaSequence> NewIndexedMetaSequence(MetaSequenceData tuples, const Type* t,
                                                                  ValueReaderPtr vr) {
  Chk.True(!tuples.empty(), "newIndexedMetaSequence: no tuples");
  std::vector<uint64_t> offsets;
  offsets.reserve(tuples.size());
  uint64_t sum = 0;
  for (const MetaTuple& mt : tuples) {
    sum += mt.key.Uint64Value();
    offsets.push_back(sum);
  }
  return std::make_shared<const IndexedMetaSequence>(std::move(tuples), t, std::move(vr), std::move(offsets));
}

std::shared_ptr<const IndexedMetaSequence> NewListMetaSequence(MetaSequenceData tuples, ValueReaderPtr vr) {
  Chk.True(!tuples.empty(), "newListMetaSequence: no tuples");
  const Type* t = MakeListType(UnionOfChildElemTypes(tuples, kListKind, 0));
  return NewIndexedMetaSequence(std::move(tuples), t, std::move(vr));
}

std::shared_ptr<const IndexedMetaSequence> NewBlobMetaSequence(MetaSequenceData tuples, ValueReaderPtr vr) {
  return NewIndexedMetaSequence(std::move(tuples), BlobType(), std::move(vr));
}

std::shared_ptr<const OrderedMetaSequence> NewOrderedMetaSequence(MetaSequenceData tuples, const Type* t,
                                                                  ValueReaderPtr vr) {
  Chk.True(!tuples.empty(), "newOrderedMetaSequence: no tuples");
  uint64_t leaf_count = 0;
  for (const MetaTuple& mt : tuples) leaf_count += mt.num_leaves;
  return std::make_shared<const OrderedMetaSequence>(std::move(tuples), t, std::move(vr), leaf_count);
}

std::shared_ptr<const OrderedMetaSequence> NewSetMetaSequence(MetaSequenceData tuples, ValueReaderPtr vr) {
  Chk.True(!tuples.empty(), "newSetMetaSequence: no tuples");
  const Type* t = MakeSetType(UnionOfChildElemTypes(tuples, kSetKind, 0));
  return NewOrderedMetaSequence(std::move(tuples), t, std::move(vr));
}

std::shared_ptr<const OrderedMetaSequence> NewMapMetaSequence(MetaSequenceData tuples, ValueReaderPtr vr) {
  Chk.True(!tuples.empty(), "newMapMetaSequence: no tuples");
  const Type* k = UnionOfChildElemTypes(tuples, kMapKind, 0);
  const Type* v = UnionOfChildElemTypes(tuples, kMapKind, 1);
  return NewOrderedMetaSequence(std::move(tuples), MakeMapType(k, v), std::move(vr));
}

// ---- chunk functions ----

MakeChunkFn NewIndexedMetaSequenceChunkFn(TarnKind kind, ValueReaderPtr source, ValueWriter* sink) {
  return [kind, source = std::move(source), sink](std::vector<SequenceItem>& items) {
    if (kind != kListKind && kind != kBlobKind) {
      Chk.Fail(absl::StrFormat("indexed meta chunk function for kind %s, want List or Blob",
                             KindToString(kind).c_str()));
    }
    uint64_t num_leaves = 0;
    MetaSequenceData tuples = TakeTuples(items, &num_leaves);
    OrderedKey key = OrderedKeyFromSum(tuples);
    std::shared_ptr<const IndexedMetaSequence> seq;
    Value col;
    if (kind == kListKind) {
      seq = NewListMetaSequence(std::move(tuples), source);
      col = NewList(seq);
    } else {
      seq = NewBlobMetaSequence(std::move(tuples), source);
      col = NewBlob(seq);
    }
    return std::pair<MetaTuple, SequencePtr>(TupleFor(col, std::move(key), num_leaves, sink), std::move(seq));
  };
}

MakeChunkFn NewOrderedMetaSequenceChunkFn(TarnKind kind, ValueReaderPtr source, ValueWriter* sink) {
  return [kind, source = std::move(source), sink](std::vector<SequenceItem>& items) {
    if (kind != kSetKind && kind != kMapKind) {
      Chk.Fail(absl::StrFormat("ordered meta chunk function for kind %s, want Set or Map",
                             KindToString(kind).c_str()));
    }
    uint64_t num_leaves = 0;
    MetaSequenceData tuples = TakeTuples(items, &num_leaves);
    OrderedKey key = LastTuple(tuples).key;
    std::shared_ptr<const OrderedMetaSequence> seq;
    Value col;
    if (kind == kSetKind) {
      seq = NewSetMetaSequence(std::move(tuples), source);
      col = NewSet(seq);
    } else {
      seq = NewMapMetaSequence(std::move(tuples), source);
      col = NewMap(seq);
    }
    return std::pair<MetaTuple, SequencePtr>(TupleFor(col, std::move(key), num_leaves, sink), std::move(seq));
  };
}

}  // namespace tarn
