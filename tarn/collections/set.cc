/*
 * Builds sets as trees of sorted leaves and reads and edits them through cursors. A batch build
 * brings the values into their key form, sorts them, marks duplicates and feeds the rest to a
 * chunker, which makes the leaves with the function from MakeSetLeafChunkFn. An edit finds its
 * place with GetCursorAtValue and gives that cursor to Splice, which uses the same leaf function
 * and boundary checkers as the batch build. Splice neither normalises values nor checks their
 * order, so its callers must do both.
 */
#include "tarn/collections/set.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/tree/boundary_checker.h"
#include "tarn/tree/collection.h"
#include "tarn/tree/meta_tuple.h"
#include "tarn/tree/ordered_meta_sequence.h"
#include "tarn/tree/sequence_chunker.h"
#include "tarn/tree/sequence_cursor.h"
#include "tarn/tree/set_leaf_sequence.h"
#include "tarn/value/type.h"
#include "tarn/value/value_prefetch.h"
#include "tarn/collections/internal/ordered_key.h"
#include "tarn/value/value_sort.h"

namespace tarn {

// The returned function carries memo from one call to the next and moves the values out of items,
// so the caller's items are spent afterwards.
MakeChunkFn MakeSetLeafChunkFn(ValueReaderPtr vr) {
  return [vr = std::move(vr), memo = LeafTypeMemo()](
             std::vector<SequenceItem>& items) mutable -> std::pair<MetaTuple, SequencePtr> {
    std::vector<Value> values;
    values.reserve(items.size());
    for (SequenceItem& item : items) {
      Value* v = std::get_if<Value>(&item);
      if (v == nullptr) ItemValue(item);  // raises: not a set element
      values.push_back(std::move(*v));
    }
    // The key and the count are taken here because values is moved into the leaf below. An empty
    // chunk, the leaf of an empty set, gets kEmptyKey.
    OrderedKey key = values.empty() ? kEmptyKey : NewOrderedKey(values.back());
    const uint64_t n = values.size();
    PrefetchForEncoding(values.size(), [&](size_t i) -> const Value& { return values[i]; });
    const LeafTypeMemo::LeafType lt = memo.ListOrSet(kSetKind, values);
    auto seq = NewSetLeafSequenceWithType(vr, std::move(values), lt.t, lt.no_chunks);
    Set set = NewSet(seq);
    Ref ref = NewRef(set);
    return {NewMetaTuple(std::move(ref), std::move(key), n, std::move(set)), std::move(seq)};
  };
}

std::vector<Value> BuildSetData(std::vector<Value>& values) {
  std::vector<Value> out;
  if (values.empty()) return out;
  // This must come before the sort: it turns -0 into 0, so that both zeroes are seen as
  // duplicates, and raises on NaN, which has no place in the order.
  for (Value& v : values) v = internal::OrderedKeyForm(v, "set element");
  // keep runs parallel to the sorted array. {3, 1, 2, 1} is sorted to 1, 1, 2, 3 and only one of
  // the two 1s has its flag set.
  const std::vector<uint8_t> keep =
      SortByValue(values, [](const Value& v) -> const Value& { return v; });
  out.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    if (keep[i]) out.push_back(values[i]);
  }
  return out;
}

Set NewSet(std::vector<Value> values) {
  // BuildSetData, with the values moved rather than copied out of the
  // array this function owns.
  for (Value& v : values) v = internal::OrderedKeyForm(v, "set element");
  const std::vector<uint8_t> keep =
      SortByValue(values, [](const Value& v) -> const Value& { return v; });
  SequenceChunkerPtr ch = NewEmptySequenceChunker(
      MakeSetLeafChunkFn(nullptr), NewOrderedMetaSequenceChunkFn(kSetKind, nullptr, nullptr),
      NewSetLeafBoundaryChecker(), NewOrderedMetaSequenceBoundaryChecker);
  // Leaves of structs of a sorted set lie at random in memory: making them
  // on several threads overlaps their cache misses too.
  ch->MakeChunksInParallel([] { return MakeSetLeafChunkFn(nullptr); });
  AppendHashedInParallel(ch.get(), values, &keep, [](const Value& v) -> const Value& { return v; });
  return NewSet(ch->Done());
}

// The search yields the place where v belongs, which can hold another element or lie past the end,
// so both validity and equality are tested.
bool Set::Has(const Value& v) const {
  CursorPtr cur = NewCursorAtValue(Seq(), v, false, false);
  return cur->Valid() && cur->CurrentValue().Equals(v);
}

Value Set::First() const {
  CursorPtr cur = NewCursorAt(Seq(), kEmptyKey, false, false);
  return cur->Valid() ? cur->CurrentValue() : Value();
}

void Set::Iter(const SetIterCallback& cb) const {
  CursorPtr cur = NewCursorAt(Seq(), kEmptyKey, false, false);
  cur->IterValues([&](const Value& v) { return cb(v); });
}

void Set::IterAll(const SetIterAllCallback& cb) const {
  CursorPtr cur = NewCursorAt(Seq(), kEmptyKey, false, false);
  cur->ExpectLongWalk();
  cur->IterValues([&](const Value& v) {
    cb(v);
    return false;
  });
}

std::vector<Value> Set::ChildValues() const { return CollectionChildValues(*this); }

const Type* Set::ElemType() const { return Type()->ElemTypes()[0]; }

std::pair<CursorPtr, bool> Set::GetCursorAtValue(const Value& v) const {
  // For a v above the last element the cursor stays one past the end of the leaf, where Splice can
  // append. Idx is compared with Length first because there is no value to read there.
  CursorPtr cur = NewCursorAtValue(Seq(), v, true, false);
  const bool found = cur->Idx() < cur->Length() && cur->CurrentValue().Equals(v);
  return {std::move(cur), found};
}

Set Set::Splice(CursorPtr cur, uint64_t delete_count, const std::vector<Value>& values) const {
  const ValueReaderPtr& vr = Seq()->value_reader();
  SequenceChunkerPtr ch = NewSequenceChunker(
      std::move(cur), MakeSetLeafChunkFn(vr), NewOrderedMetaSequenceChunkFn(kSetKind, vr, nullptr),
      NewSetLeafBoundaryChecker(), NewOrderedMetaSequenceBoundaryChecker);
  // The dropped elements are skipped before the new ones are appended, so values take their place.
  // cur is consumed by the chunker and cannot be used again.
  for (uint64_t i = 0; i < delete_count; ++i) ch->Skip();
  for (const Value& v : values) ch->Append(v);
  return NewSet(ch->Done());
}

Set Set::Insert(const std::vector<Value>& values) const {
  Set s = *this;
  for (const Value& given : values) {
    const Value v = internal::OrderedKeyForm(given, "set element");
    // The search runs on s, not on this set, so each cursor belongs to the tree that already holds
    // the earlier insertions. Of two equal values the second is found and skipped.
    auto [cur, found] = s.GetCursorAtValue(v);
    if (!found) s = s.Splice(std::move(cur), 0, {v});
  }
  return s;
}

Set Set::Remove(const std::vector<Value>& values) const {
  Set s = *this;
  for (const Value& v : values) {
    // Values are looked up as given, without OrderedKeyForm, so removing NaN finds nothing and
    // does not raise.
    auto [cur, found] = s.GetCursorAtValue(v);
    if (found) s = s.Splice(std::move(cur), 1, {});
  }
  return s;
}

Set::Set(const Value& v) : Collection(v) {
  if (v.Kind() != kSetKind) {
    Chk.Fail(absl::StrFormat("Set: a value of kind %s", KindToString(v.Kind()).c_str()));
  }
}

Set NewSet(SequencePtr root) { return Set(std::move(root)); }

}  // namespace tarn
