// Helpers of the meta sequences' constructors and chunk functions. Internal
// to the tree folder. Thread-safe (they keep no state).
#pragma once

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/tree/internal/leaf_checks.h"
#include "tarn/tree/meta_tuple.h"
#include "tarn/tree/sequence_item.h"
#include "tarn/value/kind.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"
#include "tarn/value/value.h"
#include "tarn/value/value_reader_writer.h"

namespace tarn::internal {

// The collection type that tuple mt's child has, from its ref type (Ref of
// that collection type). Raises unless it is of kind `want`.
inline const Type* ChildCollectionType(const MetaTuple& mt, TarnKind want) {
  const Type* rt = mt.ref.Type();
  if (rt->Kind() != kRefKind) {
    Chk.Fail(absl::StrFormat("metaTuple: ref of type kind %s", KindToString(rt->Kind()).c_str()));
  }
  const Type* ct = rt->ElemTypes().at(0);
  if (ct->Kind() != want) {
    Chk.Fail(absl::StrFormat("metaTuple: child of kind %s in a %s tree",
                             KindToString(ct->Kind()).c_str(), KindToString(want).c_str()));
  }
  return ct;
}

// The union of element number `pos` of each tuple's child collection type.
inline const Type* UnionOfChildElemTypes(const MetaSequenceData& tuples, TarnKind kind,
                                         size_t pos) {
  std::vector<const Type*> ts;
  for (const MetaTuple& mt : tuples) {
    const std::vector<const Type*>& elems = ChildCollectionType(mt, kind)->ElemTypes();
    if (elems.size() <= pos) {
      Chk.Fail(absl::StrFormat("metaTuple: child %s type with %zu element types",
                               KindToString(kind).c_str(), elems.size()));
    }
    AddDistinct(&ts, elems[pos]);
  }
  return MakeUnionType(ts);
}

// The tuples of a closed chunk, moved out of the items; *numLeaves gets the
// sum of their leaf counts.
inline MetaSequenceData TakeTuples(std::vector<SequenceItem>& items, uint64_t* num_leaves) {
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
inline MetaTuple TupleFor(const Value& col, OrderedKey key, uint64_t num_leaves,
                          ValueWriter* sink) {
  if (sink != nullptr)
    return NewMetaTuple(sink->WriteValue(col), std::move(key), num_leaves, Value());
  return NewMetaTuple(NewRef(col), std::move(key), num_leaves, col);
}

}  // namespace tarn::internal
