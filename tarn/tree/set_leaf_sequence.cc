/*
 * Holds the elements of one set leaf in a vector and serves them by index, as items, as ordered
 * keys and in comparisons. The two factories differ in where the set type comes from: one derives
 * it from the elements, the other takes the caller's. An index from a caller is checked before the
 * cast to size_t, since a negative one would turn into a huge position.
 */
#include "tarn/tree/set_leaf_sequence.h"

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

// ---- SetLeafSequence ----

SetLeafSequence::SetLeafSequence(ValueReaderPtr vr, std::vector<Value> data, const tarn::Type* t,
                                 bool no_chunks)
    : Sequence(SequenceKind::kSetLeaf, t, std::move(vr), static_cast<int64_t>(data.size()),
               data.size()),
      data_(std::move(data)),
      no_chunks_(no_chunks) {}

void SetLeafSequence::AppendChunks(std::vector<Ref>* out) const {
  if (no_chunks_) return;
  for (const Value& v : data_) v.AppendChunks(out);
}

SequenceItem SetLeafSequence::GetItem(int64_t idx) const {
  CheckIndex(idx);
  return data_[static_cast<size_t>(idx)];
}

// The returned function holds shared pointers to both leaves, so it stays usable after the caller
// drops them. shared_from_this needs this leaf to be owned by a shared_ptr, as the factories
// arrange.
CompareFn SetLeafSequence::GetCompareFn(const SequencePtr& other) const {
  CheckSameKind(other);
  auto self = std::static_pointer_cast<const SetLeafSequence>(shared_from_this());
  auto o = std::static_pointer_cast<const SetLeafSequence>(other);
  return [self, o](int64_t i, int64_t j) {
    internal::CheckCompareIndex(i, self->data_.size());
    internal::CheckCompareIndex(j, o->data_.size());
    return self->data_[static_cast<size_t>(i)].Equals(o->data_[static_cast<size_t>(j)]);
  };
}

OrderedKey SetLeafSequence::GetKey(int64_t idx) const {
  CheckIndex(idx);
  return NewOrderedKey(data_[static_cast<size_t>(idx)]);
}

bool SetLeafSequence::KeyLess(int64_t idx, const OrderedKey& key) const {
  CheckIndex(idx);
  return ValueKeyLess(data_[static_cast<size_t>(idx)], key);
}

// The flag starts true, so a newly built leaf skips the check; CheckKeyOrderAtFirstSearch clears
// it to arm one.
void SetLeafSequence::CheckKeyOrder() const {
  internal::CheckOnce(key_order_checked_, [this] {
    internal::CheckHashOrderedKeys(
        data_.size(), [this](size_t i) -> const Value& { return data_[i]; }, "set element");
  });
}
std::shared_ptr<const SetLeafSequence> NewSetLeafSequence(ValueReaderPtr vr,
                                                          std::vector<Value> values) {
  // Must run before the next line, which moves values away.
  const Type* t = MakeSetType(internal::UnionOfValueTypes(values));
  return std::make_shared<const SetLeafSequence>(std::move(vr), std::move(values), t);
}
std::shared_ptr<const SetLeafSequence> NewSetLeafSequenceWithType(ValueReaderPtr vr,
                                                                  std::vector<Value> values,
                                                                  const Type* t, bool no_chunks) {
  internal::CheckTypeKind(t, kSetKind, "setLeafSequence");
  return std::make_shared<const SetLeafSequence>(std::move(vr), std::move(values), t, no_chunks);
}

}  // namespace tarn
