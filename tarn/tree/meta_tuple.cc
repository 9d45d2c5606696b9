/*
 * Makes and compares the keys that steer a search through a tree, and builds the tuples that carry
 * them. NewOrderedKey decides from the value's kind whether a key orders by value or by hash; Less
 * and ValueKeyLess both depend on that choice and must agree, or searches by the two would land in
 * different places.
 */
#include "tarn/tree/meta_tuple.h"

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/value/kind.h"

namespace tarn {

namespace {

bool IsOrderedByValueKind(TarnKind k) {
  return k == kBoolKind || k == kNumberKind || k == kStringKind;
}

}  // namespace

bool OrderedKey::Less(const OrderedKey& other) const {
  // Mixed pairs are settled before the hash check, so the zero hash of a by-value key never
  // reaches it.
  if (is_ordered_by_value && other.is_ordered_by_value) return v.Less(other.v);
  if (is_ordered_by_value) return true;
  if (other.is_ordered_by_value) return false;
  Chk.False(h.IsEmpty() || other.h.IsEmpty(), "orderedKey: by-hash key with an empty hash");
  return h.Less(other.h);
}

uint64_t OrderedKey::Uint64Value() const {
  if (v.IsNull() || v.Kind() != kNumberKind) {
    Chk.Fail("orderedKey: uint64Value of a key that is not a Number");
  }
  // Fractions are cut off, so 2.7 gives 2.
  const double n = v.NumberData();
  // A negative, NaN or too large count (a corrupt chunk) must not reach the
  // undefined float-to-integer conversion.
  if (!(n >= 0 && n < 18446744073709551616.0)) {
    Chk.Fail(absl::StrFormat("orderedKey: uint64Value of the Number %g, not a count", n));
  }
  return static_cast<uint64_t>(n);
}

OrderedKey NewOrderedKey(const Value& v) {
  if (v.IsNull()) return kEmptyKey;
  if (IsOrderedByValueKind(v.Kind())) return OrderedKey{true, v, Hash()};
  return OrderedKey{false, v, v.Hash()};
}

bool ValueKeyLess(const Value& v, const OrderedKey& key) {
  // A by-hash key may have a null v, so its flag is tested before v.Less.
  if (IsOrderedByValueKind(v.Kind())) return !key.is_ordered_by_value || v.Less(key.v);
  if (key.is_ordered_by_value) return false;
  const Hash h = v.Hash();
  Chk.False(h.IsEmpty() || key.h.IsEmpty(), "orderedKey: by-hash key with an empty hash");
  return h.Less(key.h);
}

OrderedKey OrderedKeyFromInt(int64_t n) { return NewOrderedKey(Number(static_cast<double>(n))); }

OrderedKey OrderedKeyFromUint64(uint64_t n) {
  return NewOrderedKey(Number(static_cast<double>(n)));
}

OrderedKey OrderedKeyFromHash(const Hash& h) { return OrderedKey{false, Value(), h}; }

MetaTuple NewMetaTuple(Ref ref, OrderedKey key, uint64_t num_leaves, Value child) {
  Chk.True(!ref.IsNull(), "newMetaTuple: null ref");
  return MetaTuple{std::move(ref), std::move(key), num_leaves, std::move(child)};
}

// Keys 3 and 4 give 7, and no tuples give 0; a key that is not a Number raises.
OrderedKey OrderedKeyFromSum(const MetaSequenceData& tuples) {
  uint64_t sum = 0;
  for (const MetaTuple& mt : tuples) sum += mt.key.Uint64Value();
  return OrderedKeyFromUint64(sum);
}

const MetaTuple& LastTuple(const MetaSequenceData& tuples) {
  Chk.True(!tuples.empty(), "metaSequenceData: last of no tuples");
  return tuples.back();
}

}  // namespace tarn
