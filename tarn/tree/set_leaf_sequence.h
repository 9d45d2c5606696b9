// SetLeafSequence: a leaf of a Set tree, its values ascending and distinct in
// value order (an ordered sequence; the order is the filling code's duty: the
// leaf checks only the order of its elements ordered by hash, once, at its
// first search). Immutable; any number of threads may read one.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/tree/sequence.h"
#include "tarn/value/value.h"

namespace tarn {

class SetLeafSequence final : public Sequence {
 public:
  SetLeafSequence(ValueReaderPtr vr, std::vector<Value> data, const tarn::Type* t,
                  bool no_chunks = false);

  // The elements, ascending in value order.
  const std::vector<Value>& Values() const { return data_; }

  void AppendChunks(std::vector<Ref>* out) const override;
  SequenceItem GetItem(int64_t idx) const override;
  CompareFn GetCompareFn(const SequencePtr& other) const override;
  OrderedKey GetKey(int64_t idx) const override;
  bool KeyLess(int64_t idx, const OrderedKey& key) const override;
  void CheckKeyOrder() const override;
  // For a leaf read from elsewhere: its first search checks the order of its
  // keys ordered by hash (CheckKeyOrder), which the leaves this process
  // makes keep by construction. REQUIRES: called before the leaf is shared.
  void CheckKeyOrderAtFirstSearch() const {
    key_order_checked_.store(false, std::memory_order_relaxed);
  }

 private:
  std::vector<Value> data_;
  bool no_chunks_;  // known to hold no refs: AppendChunks adds nothing
  mutable std::atomic<bool> key_order_checked_{true};
};
// t = MakeSetType(MakeUnionType(the Type of each value)).
std::shared_ptr<const SetLeafSequence> NewSetLeafSequence(ValueReaderPtr vr,
                                                          std::vector<Value> values);
std::shared_ptr<const SetLeafSequence> NewSetLeafSequenceWithType(ValueReaderPtr vr,
                                                                  std::vector<Value> values,
                                                                  const Type* t,
                                                                  bool no_chunks = false);

}  // namespace tarn
