/*
 * Implements the list leaf: a vector of values addressed by position, with the index doubling as
 * the offset. A leaf is made either from values alone, whose types are joined into the list type,
 * or with a given type whose kind is checked. Its contents do not change afterwards, so
 * GetCompareFn can hand out a function that shares ownership of both leaves.
 */
#include "tarn/tree/list_leaf_sequence.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/tree/internal/leaf_checks.h"
#include "tarn/value/kind.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"

namespace tarn {

// ---- ListLeafSequence ----

ListLeafSequence::ListLeafSequence(ValueReaderPtr vr, std::vector<Value> values,
                                   const tarn::Type* t, bool no_chunks)
    : Sequence(SequenceKind::kListLeaf, t, std::move(vr), static_cast<int64_t>(values.size()),
               values.size()),
      values_(std::move(values)),
      no_chunks_(no_chunks) {}

void ListLeafSequence::AppendChunks(std::vector<Ref>* out) const {
  // Skips the walk on the strength of the constructor's flag; a wrong true would drop refs without
  // an error.
  if (no_chunks_) return;
  for (const Value& v : values_) v.AppendChunks(out);
}

SequenceItem ListLeafSequence::GetItem(int64_t idx) const {
  CheckIndex(idx);
  return values_[static_cast<size_t>(idx)];
}

CompareFn ListLeafSequence::GetCompareFn(const SequencePtr& other) const {
  // Guards the unchecked static cast of other two lines down.
  CheckSameKind(other);
  auto self = std::static_pointer_cast<const ListLeafSequence>(shared_from_this());
  auto o = std::static_pointer_cast<const ListLeafSequence>(other);
  return [self, o](int64_t i, int64_t j) {
    internal::CheckCompareIndex(i, self->values_.size());
    internal::CheckCompareIndex(j, o->values_.size());
    // Equality is by value, so leaves holding separate copies of a string still match.
    return self->values_[static_cast<size_t>(i)].Equals(o->values_[static_cast<size_t>(j)]);
  };
}

uint64_t ListLeafSequence::GetOffset(int64_t idx) const {
  CheckIndex(idx);
  return static_cast<uint64_t>(idx);
}
std::shared_ptr<const ListLeafSequence> NewListLeafSequence(ValueReaderPtr vr,
                                                            std::vector<Value> values) {
  // Must run before values is moved in the next statement. It also fixes the type for good.
  const Type* t = MakeListType(internal::UnionOfValueTypes(values));
  return std::make_shared<const ListLeafSequence>(std::move(vr), std::move(values), t);
}
std::shared_ptr<const ListLeafSequence> NewListLeafSequenceWithType(ValueReaderPtr vr,
                                                                    std::vector<Value> values,
                                                                    const Type* t, bool no_chunks) {
  // Rejects a null type or one of another kind before any leaf exists; the element type is not
  // compared with the values.
  internal::CheckTypeKind(t, kListKind, "listLeafSequence");
  return std::make_shared<const ListLeafSequence>(std::move(vr), std::move(values), t, no_chunks);
}

}  // namespace tarn
