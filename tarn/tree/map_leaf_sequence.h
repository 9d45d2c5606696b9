// MapLeafSequence: a leaf of a Map tree, its entries ascending by key (an
// ordered sequence; the order is the filling code's duty: the leaf checks
// only the order of its keys ordered by hash, once, at its first search).
// Immutable; any number of threads may read one.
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

class MapLeafSequence final : public Sequence {
 public:
  MapLeafSequence(ValueReaderPtr vr, std::vector<MapEntry> data, const tarn::Type* t,
                  bool no_chunks = false);

  // The entries, ascending by key.
  const std::vector<MapEntry>& Entries() const { return data_; }
  uint64_t Len() const { return data_.size(); }
  bool Empty() const { return data_.empty(); }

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
  std::vector<MapEntry> data_;
  bool no_chunks_;  // known to hold no refs: AppendChunks adds nothing
  mutable std::atomic<bool> key_order_checked_{true};
};
// t = MakeMapType(MakeUnionType(key types), MakeUnionType(value types)).
std::shared_ptr<const MapLeafSequence> NewMapLeafSequence(ValueReaderPtr vr,
                                                          std::vector<MapEntry> entries);
std::shared_ptr<const MapLeafSequence> NewMapLeafSequenceWithType(ValueReaderPtr vr,
                                                                  std::vector<MapEntry> entries,
                                                                  const Type* t,
                                                                  bool no_chunks = false);

}  // namespace tarn
