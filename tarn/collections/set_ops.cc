// Building, reading and editing sets: the leaf chunk function and every Set
// operation that searches or rebuilds the tree.
#include <algorithm>
#include <utility>

#include "tarn/base/assertions.h"
#include "tarn/tree/boundary_checker.h"
#include "tarn/tree/collection.h"
#include "tarn/tree/leaf_sequences.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/tree/meta_tuple.h"
#include "tarn/tree/sequence_chunker.h"
#include "tarn/tree/sequence_cursor.h"
#include "tarn/collections/set.h"
#include "tarn/value/type.h"
#include "tarn/value/value_prefetch.h"
#include "tarn/value/value_sort.h"

namespace tarn {

// The returned function turns one chunk of sorted elements into a leaf and the tuple that stands
// for it in the level above. It is stateful: memo is kept from one chunk to the next.
makeChunkFn makeSetLeafChunkFn(ValueReaderPtr vr) {
  return
      [vr = std::move(vr), memo = leafTypeMemo()](
          std::vector<sequenceItem>& items) mutable -> std::pair<metaTuple, sequencePtr> {
        ValueSlice values;
        values.reserve(items.size());
        for (sequenceItem& item : items) {
          Value* v = std::get_if<Value>(&item);
          // itemValue must not return here, since the next line dereferences v.
          if (v == nullptr) itemValue(item);  // raises: not a set element
          values.push_back(std::move(*v));
        }
        // The last element is the largest, so its key bounds the leaf. Key, count and leaf type
        // are all taken before values is moved into the sequence; read later, they would describe
        // a moved-from array.
        orderedKey key = values.empty() ? emptyKey : newOrderedKey(values.back());
        const uint64_t n = values.size();
        prefetchForEncoding(values.size(), [&](size_t i) -> const Value& { return values[i]; });
        const leafTypeMemo::leafType lt = memo.listOrSet(SetKind, values);
        auto seq = newSetLeafSequenceWithType(vr, std::move(values), lt.t, lt.noChunks);
        // seq is copied into the set, so the tuple's child and the returned pointer share one
        // leaf. The ref is made before set is moved into the tuple.
        Set set = newSet(seq);
        Ref ref = NewRef(set);
        return {newMetaTuple(std::move(ref), std::move(key), n, std::move(set)), std::move(seq)};
      };
}

// Copies the kept values out, so the caller's array still has its duplicates afterwards, now in
// sorted order. An empty input returns at once.
ValueSlice buildSetData(ValueSlice& values) {
  ValueSlice out;
  if (values.empty()) return out;
  // The flags belong to the positions after sorting, so keep[i] may only be read together with
  // values[i] of the sorted array.
  const std::vector<uint8_t> keep =
      sortByValue(values, [](const Value& v) -> const Value& { return v; });
  out.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    if (keep[i]) out.push_back(values[i]);
  }
  return out;
}

Set NewSet(ValueSlice values) {
  // buildSetData, with the values moved rather than copied out of the
  // array this function owns.
  const std::vector<uint8_t> keep =
      sortByValue(values, [](const Value& v) -> const Value& { return v; });
  // The chunk functions get a null reader because this tree is built from values in memory and not
  // from a stored one.
  sequenceChunkerPtr ch = newEmptySequenceChunker(
      makeSetLeafChunkFn(nullptr), newOrderedMetaSequenceChunkFn(SetKind, nullptr, nullptr),
      newSetLeafBoundaryChecker(), newOrderedMetaSequenceBoundaryChecker);
  // The boundary checker reads each element's hash slot; sorted elements
  // that order by hash lie at random in memory.
  constexpr size_t kLookAhead = 16;
  // The prefetch touches an element 16 places ahead, which has not been moved from yet. With 100
  // values the last one is issued at i = 83, for index 99; the bound check stops it from running
  // off the array.
  for (size_t i = 0; i < values.size(); ++i) {
    if (i + kLookAhead < values.size()) prefetchNode(values[i + kLookAhead]);
    if (keep[i]) ch->Append(std::move(values[i]));
  }
  return newSet(ch->Done());
}

bool Set::Has(const Value& v) const {
  cursorPtr cur = newCursorAtValue(seq(), v, false, false);
  return cur->valid() && cur->currentValue().Equals(v);
}

// Starting from emptyKey puts the cursor on the smallest element; it is invalid only when the set
// has none.
Value Set::First() const {
  cursorPtr cur = newCursorAt(seq(), emptyKey, false, false);
  return cur->valid() ? cur->currentValue() : Value();
}

void Set::Iter(const setIterCallback& cb) const {
  cursorPtr cur = newCursorAt(seq(), emptyKey, false, false);
  cur->iterValues([&](const Value& v) { return cb(v); });
}

void Set::IterAll(const setIterAllCallback& cb) const {
  cursorPtr cur = newCursorAt(seq(), emptyKey, false, false);
  // Returning false tells the walk to go on, so this callback cannot end it early.
  cur->iterValues([&](const Value& v) {
    cb(v);
    return false;
  });
}

ValueSlice Set::ChildValues() const { return collectionChildValues(*this); }

const Type* Set::elemType() const { return Type()->ElemTypes()[0]; }

std::pair<cursorPtr, bool> Set::getCursorAtValue(const Value& v) const {
  cursorPtr cur = newCursorAtValue(seq(), v, true, false);
  // A v above the last element leaves the cursor one past the end of its leaf. Comparing idx with
  // length first avoids reading a value that does not exist.
  const bool found = cur->idx() < cur->length() && cur->currentValue().Equals(v);
  return {std::move(cur), found};
}

// Rebuilds the tree from cur on: deleteCount elements are skipped, then values are appended where
// they stood. The chunk functions get this set's own reader, so the new nodes can load the
// subtrees they share. The order of values is not checked here.
Set Set::splice(cursorPtr cur, uint64_t deleteCount, const ValueSlice& values) const {
  const ValueReaderPtr& vr = seq()->valueReader();
  sequenceChunkerPtr ch = newSequenceChunker(
      std::move(cur), makeSetLeafChunkFn(vr), newOrderedMetaSequenceChunkFn(SetKind, vr, nullptr),
      newSetLeafBoundaryChecker(), newOrderedMetaSequenceBoundaryChecker);
  for (uint64_t i = 0; i < deleteCount; ++i) ch->Skip();
  for (const Value& v : values) ch->Append(v);
  return newSet(ch->Done());
}

Set Set::Insert(const ValueSlice& values) const {
  Set s = *this;
  for (const Value& v : values) {
    // Searches the latest s, because a cursor into an earlier tree would lose the insertions made
    // since. A value that is present leaves s as it is, so inserting only such values returns the
    // same tree.
    auto [cur, found] = s.getCursorAtValue(v);
    if (!found) s = s.splice(std::move(cur), 0, {v});
  }
  return s;
}

Set Set::Remove(const ValueSlice& values) const {
  Set s = *this;
  for (const Value& v : values) {
    // An absent value is passed over without a rebuild; a found one is dropped by a splice that
    // skips one element and adds none.
    auto [cur, found] = s.getCursorAtValue(v);
    if (found) s = s.splice(std::move(cur), 1, {});
  }
  return s;
}

}  // namespace tarn
