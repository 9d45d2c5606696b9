// Building, reading and editing lists: the leaf chunk function and every
// List operation that walks or rebuilds the tree.
#include <utility>

#include "tarn/base/assertions.h"
#include "tarn/tree/boundary_checker.h"
#include "tarn/tree/collection.h"
#include "tarn/tree/leaf_sequences.h"
#include "tarn/collections/list.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/tree/meta_tuple.h"
#include "tarn/tree/sequence_chunker.h"
#include "tarn/tree/sequence_cursor.h"
#include "tarn/value/type.h"
#include "tarn/value/value_prefetch.h"

namespace tarn {

namespace {

// The chunker for edits. It starts at the cursor's position in the existing tree, and with null
// sinks the new nodes stay in memory, with vr as the reader of new leaves.
sequenceChunkerPtr listChunkerAt(cursorPtr cur, const ValueReaderPtr& vr) {
  return newSequenceChunker(std::move(cur), makeListLeafChunkFn(vr, nullptr),
                            newIndexedMetaSequenceChunkFn(ListKind, vr, nullptr),
                            newListLeafBoundaryChecker(), newIndexedMetaSequenceBoundaryChecker);
}

}  // namespace

makeChunkFn makeListLeafChunkFn(ValueReaderPtr vr, ValueWriter* sink) {
  // memo belongs to the returned function and is kept from one chunk to the next, which is why the
  // lambda is mutable.
  return [vr = std::move(vr), sink, memo = leafTypeMemo()](
             std::vector<sequenceItem>& items) mutable -> std::pair<metaTuple, sequencePtr> {
    ValueSlice values;
    values.reserve(items.size());
    for (sequenceItem& item : items) {
      Value* v = std::get_if<Value>(&item);
      if (v == nullptr) itemValue(item);  // raises: not a list element
      values.push_back(std::move(*v));
    }
    // The count is taken before the values are moved into the leaf, as the tuple needs it
    // afterwards.
    const auto n = static_cast<int64_t>(values.size());
    prefetchForEncoding(values.size(), [&](size_t i) -> const Value& { return values[i]; });
    // The leaf's type has to be worked out while the values are still here; the next statement
    // moves them away.
    const leafTypeMemo::leafType lt = memo.listOrSet(ListKind, values);
    auto seq = newListLeafSequenceWithType(vr, std::move(values), lt.t, lt.noChunks);
    // seq is passed without a move, because it is also returned beside the tuple.
    List list = newList(seq);
    Ref ref;
    Value child;
    if (sink != nullptr) {
      ref = sink->WriteValue(list);
    } else {
      // The ref is made before the list is moved into child; in the other order it would be taken
      // from a moved-from list.
      ref = NewRef(list);
      child = std::move(list);
    }
    // A leaf of 3 values gets the key 3 and a leaf count of 3.
    return {newMetaTuple(std::move(ref), orderedKeyFromInt(n), static_cast<uint64_t>(n),
                         std::move(child)),
            std::move(seq)};
  };
}

List NewList(ValueSlice values) {
  sequenceChunkerPtr ch =
      newEmptySequenceChunker(makeListLeafChunkFn(nullptr, nullptr),
                              newIndexedMetaSequenceChunkFn(ListKind, nullptr, nullptr),
                              newListLeafBoundaryChecker(), newIndexedMetaSequenceBoundaryChecker);
  // values is the function's own copy, so its elements can be moved out.
  for (Value& v : values) ch->Append(std::move(v));
  return newList(ch->Done());
}

Value List::Get(uint64_t idx) const {
  if (idx >= Len())
    Chk.Fail(Sprintf("List.Get: index %llu out of range [0, %llu)", (unsigned long long)idx,
                           (unsigned long long)Len()));
  return newCursorAtIndex(seq(), idx)->currentValue();
}

void List::Iter(const listIterFunc& f) const {
  cursorPtr cur = newCursorAtIndex(seq(), 0);
  uint64_t i = 0;
  // f's own result ends the walk, and i++ passes the index before counting on, so the first value
  // gets 0.
  cur->iterValues([&](const Value& v) { return f(v, i++); });
}

void List::IterAll(const listIterAllFunc& f) const {
  cursorPtr cur = newCursorAtIndex(seq(), 0);
  uint64_t i = 0;
  cur->iterValues([&](const Value& v) {
    f(v, i++);
    // Returning false keeps the walk going to the last value.
    return false;
  });
}

ValueSlice List::ChildValues() const { return collectionChildValues(*this); }

const Type* List::elemType() const { return Type()->ElemTypes()[0]; }

List List::Splice(uint64_t idx, uint64_t deleteCount, const ValueSlice& values) const {
  if (deleteCount == 0 && values.empty()) return *this;
  const uint64_t len = Len();
  if (idx > len)
    Chk.Fail(Sprintf("List.Splice: index %llu beyond the length %llu",
                           (unsigned long long)idx, (unsigned long long)len));
  // Subtracting cannot wrap, because idx <= len was checked first. A sum could: with len 5, idx 3
  // and a deleteCount of 2^64 - 1, idx + deleteCount would wrap to 2 and pass.
  if (deleteCount > len - idx)
    Chk.Fail(Sprintf("List.Splice: removing %llu values at %llu from a list of %llu",
                           (unsigned long long)deleteCount, (unsigned long long)idx,
                           (unsigned long long)len));
  // The cursor stands at the first value to remove, or at the end when idx == len. On a b c d,
  // Splice(1, 2, {x}) skips b and c, appends x, and Done completes the list as a x d.
  sequenceChunkerPtr ch = listChunkerAt(newCursorAtIndex(seq(), idx), seq()->valueReader());
  for (uint64_t i = 0; i < deleteCount; ++i) ch->Skip();
  for (const Value& v : values) ch->Append(v);
  return newList(ch->Done());
}

List List::Set(uint64_t idx, const Value& v) const {
  // Splice accepts idx == Len() for appending, but there is no value to replace there.
  if (idx >= Len())
    Chk.Fail(Sprintf("List.Set: index %llu out of range [0, %llu)", (unsigned long long)idx,
                           (unsigned long long)Len()));
  return Splice(idx, 1, {v});
}

List List::Remove(uint64_t start, uint64_t end) const {
  // Checked before the unsigned subtraction, which would otherwise wrap to a huge count. Remove(2,
  // 5) takes out the values at 2, 3 and 4, and Remove(2, 2) returns the receiver; an end beyond
  // the length is left to Splice to refuse.
  if (start > end)
    Chk.Fail(Sprintf("List.Remove: end %llu before start %llu", (unsigned long long)end,
                           (unsigned long long)start));
  return Splice(start, end - start);
}

}  // namespace tarn
