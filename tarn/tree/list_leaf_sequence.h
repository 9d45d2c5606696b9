// ListLeafSequence: a leaf of a List tree, the values by position (an indexed
// sequence). Immutable; any number of threads may read one.
//
// NewListLeafSequence computes the list type from the values, once;
// NewListLeafSequenceWithType takes a known type (for the decoder).
#pragma once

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

class ListLeafSequence final : public Sequence {
 public:
  // Use NewListLeafSequence / NewListLeafSequenceWithType.
  ListLeafSequence(ValueReaderPtr vr, std::vector<Value> values, const tarn::Type* t,
                   bool no_chunks = false);

  const std::vector<Value>& Values() const { return values_; }

  void AppendChunks(std::vector<Ref>* out) const override;
  SequenceItem GetItem(int64_t idx) const override;
  CompareFn GetCompareFn(const SequencePtr& other) const override;
  uint64_t GetOffset(int64_t idx) const override;

 private:
  std::vector<Value> values_;
  bool no_chunks_;  // known to hold no refs: AppendChunks adds nothing
};
// t = MakeListType(MakeUnionType(the Type of each value)).
std::shared_ptr<const ListLeafSequence> NewListLeafSequence(ValueReaderPtr vr,
                                                            std::vector<Value> values);
// Leaves of a known collection type t. REQUIRES: t is of the matching kind
// (checked). no_chunks promises that no item embeds a ref (the decoder knows
// it from the bytes it read), which spares AppendChunks its walk.
std::shared_ptr<const ListLeafSequence> NewListLeafSequenceWithType(ValueReaderPtr vr,
                                                                    std::vector<Value> values,
                                                                    const Type* t,
                                                                    bool no_chunks = false);

}  // namespace tarn
