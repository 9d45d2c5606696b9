#include "tarn/tree/meta_tuple.h"

#include "tarn/base/assertions.h"
#include "tarn/value/kind.h"

namespace tarn {

namespace {

bool isOrderedByValueKind(TarnKind k) { return k == BoolKind || k == NumberKind || k == StringKind; }

}  // namespace

bool orderedKey::Less(const orderedKey& other) const {
  if (isOrderedByValue && other.isOrderedByValue) return v.Less(other.v);
  if (isOrderedByValue) return true;
  if (other.isOrderedByValue) return false;
  Chk.False(h.IsEmpty() || other.h.IsEmpty(), "orderedKey: by-hash key with an empty hash");
  return h.Less(other.h);
}

uint64_t orderedKey::uint64Value() const {
  if (v.IsNull() || v.Kind() != NumberKind) {
    Chk.Fail("orderedKey: uint64Value of a key that is not a Number");
  }
  const double n = v.numberData();
  // A negative, NaN or too large count (a corrupt chunk) must not reach the
  // undefined float-to-integer conversion.
  if (!(n >= 0 && n < 18446744073709551616.0)) {
    Chk.Fail(Sprintf("orderedKey: uint64Value of the Number %g, not a count", n));
  }
  return static_cast<uint64_t>(n);
}

orderedKey newOrderedKey(const Value& v) {
  if (v.IsNull()) return emptyKey;
  if (isOrderedByValueKind(v.Kind())) return orderedKey{true, v, Hash()};
  return orderedKey{false, v, v.Hash()};
}

bool valueKeyLess(const Value& v, const orderedKey& key) {
  if (isOrderedByValueKind(v.Kind())) return !key.isOrderedByValue || v.Less(key.v);
  if (key.isOrderedByValue) return false;
  const Hash h = v.Hash();
  Chk.False(h.IsEmpty() || key.h.IsEmpty(), "orderedKey: by-hash key with an empty hash");
  return h.Less(key.h);
}

orderedKey orderedKeyFromInt(int64_t n) { return newOrderedKey(Number(static_cast<double>(n))); }

orderedKey orderedKeyFromUint64(uint64_t n) { return newOrderedKey(Number(static_cast<double>(n))); }

orderedKey orderedKeyFromHash(const Hash& h) { return orderedKey{false, Value(), h}; }

metaTuple newMetaTuple(Ref ref, orderedKey key, uint64_t numLeaves, Value child) {
  Chk.True(!ref.IsNull(), "newMetaTuple: null ref");
  return metaTuple{std::move(ref), std::move(key), numLeaves, std::move(child)};
}

orderedKey orderedKeyFromSum(const metaSequenceData& tuples) {
  uint64_t sum = 0;
  for (const metaTuple& mt : tuples) sum += mt.key.uint64Value();
  return orderedKeyFromUint64(sum);
}

const metaTuple& lastTuple(const metaSequenceData& tuples) {
  Chk.True(!tuples.empty(), "metaSequenceData: last of no tuples");
  return tuples.back();
}

}  // namespace tarn
