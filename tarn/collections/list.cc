/*
 * Reads and edits lists stored as chunked trees. Reads place a cursor at an index and take values
 * from it. Set and Remove come down to Splice, which starts a chunker at such a cursor, skips the
 * removed items, appends the new ones and makes a new list from the resulting root, leaving this
 * one as it was. Building from a vector uses the same leaf function and boundary checkers, so
 * equal contents split alike.
 */
#include "tarn/collections/list.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/tree/boundary_checker.h"
#include "tarn/tree/collection.h"
#include "tarn/tree/indexed_meta_sequence.h"
#include "tarn/tree/list_leaf_sequence.h"
#include "tarn/tree/meta_tuple.h"
#include "tarn/tree/sequence_chunker.h"
#include "tarn/tree/sequence_cursor.h"
#include "tarn/value/type.h"
#include "tarn/value/value_prefetch.h"

namespace tarn {

namespace {

SequenceChunkerPtr ListChunkerAt(CursorPtr cur, const ValueReaderPtr& vr) {
  return NewSequenceChunker(std::move(cur), MakeListLeafChunkFn(vr, nullptr),
                            NewIndexedMetaSequenceChunkFn(kListKind, vr, nullptr),
                            NewListLeafBoundaryChecker(), NewIndexedMetaSequenceBoundaryChecker);
}

}  // namespace

// The returned function turns one leaf's items into a list node and the tuple its parent will
// hold. It keeps the type memo from one call to the next, hence mutable.
MakeChunkFn MakeListLeafChunkFn(ValueReaderPtr vr, ValueWriter* sink) {
  return [vr = std::move(vr), sink, memo = LeafTypeMemo()](
             std::vector<SequenceItem>& items) mutable -> std::pair<MetaTuple, SequencePtr> {
    std::vector<Value> values;
    values.reserve(items.size());
    for (SequenceItem& item : items) {
      Value* v = std::get_if<Value>(&item);
      if (v == nullptr) ItemValue(item);  // raises: not a list element
      values.push_back(std::move(*v));
    }
    // Counted before values is moved into the sequence; the tuple needs it below as both its key
    // and its leaf count.
    const auto n = static_cast<int64_t>(values.size());
    PrefetchForEncoding(values.size(), [&](size_t i) -> const Value& { return values[i]; });
    const LeafTypeMemo::LeafType lt = memo.ListOrSet(kListKind, values);
    auto seq = NewListLeafSequenceWithType(vr, std::move(values), lt.t, lt.no_chunks);
    List list = NewList(seq);
    Ref ref;
    Value child;
    // With a sink the node is written and the tuple carries only the ref. Without one nothing is
    // stored, so the tuple must carry the child itself.
    if (sink != nullptr) {
      ref = sink->WriteValue(list);
    } else {
      ref = NewRef(list);
      child = std::move(list);
    }
    return {NewMetaTuple(std::move(ref), OrderedKeyFromInt(n), static_cast<uint64_t>(n),
                         std::move(child)),
            std::move(seq)};
  };
}

List NewList(std::vector<Value> values) {
  SequenceChunkerPtr ch =
      NewEmptySequenceChunker(MakeListLeafChunkFn(nullptr, nullptr),
                              NewIndexedMetaSequenceChunkFn(kListKind, nullptr, nullptr),
                              NewListLeafBoundaryChecker(), NewIndexedMetaSequenceBoundaryChecker);
  AppendHashedInParallel(ch.get(), values, nullptr, [](const Value& v) -> const Value& { return v; });
  return NewList(ch->Done());
}

Value List::Get(uint64_t idx) const {
  if (idx >= Len())
    Chk.Fail(absl::StrFormat("List.Get: index %llu out of range [0, %llu)", (unsigned long long)idx,
                             (unsigned long long)Len()));
  return NewCursorAtIndex(Seq(), idx)->CurrentValue();
}

void List::Iter(const ListIterFunc& f) const {
  CursorPtr cur = NewCursorAtIndex(Seq(), 0);
  uint64_t i = 0;
  // The result of f goes back to the cursor, where false means go on, so f can end the walk early.
  cur->IterValues([&](const Value& v) { return f(v, i++); });
}

void List::IterAll(const ListIterAllFunc& f) const {
  CursorPtr cur = NewCursorAtIndex(Seq(), 0);
  // Announced here and not in Iter, because this callback cannot end the walk early.
  cur->ExpectLongWalk();
  uint64_t i = 0;
  cur->IterValues([&](const Value& v) {
    f(v, i++);
    return false;
  });
}

std::vector<Value> List::ChildValues() const { return CollectionChildValues(*this); }

const Type* List::ElemType() const { return Type()->ElemTypes()[0]; }

List List::Splice(uint64_t idx, uint64_t delete_count, const std::vector<Value>& values) const {
  // Nothing to change returns this same list before idx is looked at.
  if (delete_count == 0 && values.empty()) return *this;
  const uint64_t len = Len();
  // idx equal to the length is allowed and appends.
  if (idx > len)
    Chk.Fail(absl::StrFormat("List.Splice: index %llu beyond the length %llu",
                             (unsigned long long)idx, (unsigned long long)len));
  // Subtracting cannot wrap, as idx <= len by now, whereas idx + delete_count could: 2 plus 2^64-1
  // gives 1 and would pass.
  if (delete_count > len - idx)
    Chk.Fail(absl::StrFormat("List.Splice: removing %llu values at %llu from a list of %llu",
                             (unsigned long long)delete_count, (unsigned long long)idx,
                             (unsigned long long)len));
  SequenceChunkerPtr ch = ListChunkerAt(NewCursorAtIndex(Seq(), idx), Seq()->value_reader());
  // Skips come before appends, so the new values take the place of the removed ones: [a, b, c, d]
  // with Splice(1, 2, {x}) gives [a, x, d].
  for (uint64_t i = 0; i < delete_count; ++i) ch->Skip();
  for (const Value& v : values) ch->Append(v);
  return NewList(ch->Done());
}

List List::Set(uint64_t idx, const Value& v) const {
  if (idx >= Len())
    Chk.Fail(absl::StrFormat("List.Set: index %llu out of range [0, %llu)", (unsigned long long)idx,
                             (unsigned long long)Len()));
  return Splice(idx, 1, {v});
}

List List::Remove(uint64_t start, uint64_t end) const {
  // Tested before the subtraction, which would wrap to a huge count. The range is half-open:
  // Remove(1, 3) drops items 1 and 2. An end past the length is left for Splice to refuse.
  if (start > end)
    Chk.Fail(absl::StrFormat("List.Remove: end %llu before start %llu", (unsigned long long)end,
                             (unsigned long long)start));
  return Splice(start, end - start);
}

List::List(const Value& v) : Collection(v) {
  if (v.Kind() != kListKind) {
    Chk.Fail(absl::StrFormat("List: a value of kind %s", KindToString(v.Kind()).c_str()));
  }
}

List NewList(SequencePtr root) { return List(std::move(root)); }

}  // namespace tarn
