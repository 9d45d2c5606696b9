/*
 * Implements the map leaf: a vector of key and value entries, ordered by key alone. The
 * constructor functions gather or check the map type and store the entries in the order they
 * arrive. They do not look at key order; CheckKeyOrder is a separate step for that. Lookups by
 * index, key access and comparison all read the same vector after checking their indices.
 */
#include "tarn/tree/map_leaf_sequence.h"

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

// ---- MapLeafSequence ----

MapLeafSequence::MapLeafSequence(ValueReaderPtr vr, std::vector<MapEntry> data, const tarn::Type* t,
                                 bool no_chunks)
    : Sequence(SequenceKind::kMapLeaf, t, std::move(vr), static_cast<int64_t>(data.size()),
               data.size()),
      data_(std::move(data)),
      no_chunks_(no_chunks) {}

void MapLeafSequence::AppendChunks(std::vector<Ref>* out) const {
  if (no_chunks_) return;
  for (const MapEntry& e : data_) {
    // Keeps the refs in a fixed order: entry by entry, key before value.
    e.key.AppendChunks(out);
    e.value.AppendChunks(out);
  }
}

SequenceItem MapLeafSequence::GetItem(int64_t idx) const {
  CheckIndex(idx);
  return data_[static_cast<size_t>(idx)];
}

CompareFn MapLeafSequence::GetCompareFn(const SequencePtr& other) const {
  // Must pass before other is cast, as static_pointer_cast verifies nothing.
  CheckSameKind(other);
  auto self = std::static_pointer_cast<const MapLeafSequence>(shared_from_this());
  auto o = std::static_pointer_cast<const MapLeafSequence>(other);
  return [self, o](int64_t i, int64_t j) {
    internal::CheckCompareIndex(i, self->data_.size());
    internal::CheckCompareIndex(j, o->data_.size());
    const MapEntry& a = self->data_[static_cast<size_t>(i)];
    const MapEntry& b = o->data_[static_cast<size_t>(j)];
    // An equal key alone is not enough, so a changed value under the same key counts as a
    // difference.
    return a.key.Equals(b.key) && a.value.Equals(b.value);
  };
}

OrderedKey MapLeafSequence::GetKey(int64_t idx) const {
  CheckIndex(idx);
  return NewOrderedKey(data_[static_cast<size_t>(idx)].key);
}

bool MapLeafSequence::KeyLess(int64_t idx, const OrderedKey& key) const {
  CheckIndex(idx);
  // Looks only at the stored key, so entries that differ just in value behave alike here.
  return ValueKeyLess(data_[static_cast<size_t>(idx)].key, key);
}

void MapLeafSequence::CheckKeyOrder() const {
  internal::CheckOnce(key_order_checked_, [this] {
    // Passes a count and an accessor, so the helper can work without knowing about MapEntry. The
    // explicit const Value& return type matters: without it the lambda would return a copy of each
    // key.
    internal::CheckHashOrderedKeys(
        data_.size(), [this](size_t i) -> const Value& { return data_[i].key; }, "map key");
  });
}
std::shared_ptr<const MapLeafSequence> NewMapLeafSequence(ValueReaderPtr vr,
                                                          std::vector<MapEntry> entries) {
  std::vector<const Type*> key_types, value_types;
  for (const MapEntry& e : entries) {
    // One null in either half rejects the whole call, before any type is asked of that entry.
    Chk.True(!e.key.IsNull() && !e.value.IsNull(), "mapLeafSequence: null key or value");
    internal::AddDistinct(&key_types, e.key.Type());
    internal::AddDistinct(&value_types, e.value.Type());
  }
  // The two unions are built apart. With no entries both are the empty union.
  const Type* t = MakeMapType(MakeUnionType(key_types), MakeUnionType(value_types));
  return std::make_shared<const MapLeafSequence>(std::move(vr), std::move(entries), t);
}
std::shared_ptr<const MapLeafSequence> NewMapLeafSequenceWithType(ValueReaderPtr vr,
                                                                  std::vector<MapEntry> entries,
                                                                  const Type* t, bool no_chunks) {
  // Checks that t is a map type, but neither its key and value types nor the entries for nulls.
  internal::CheckTypeKind(t, kMapKind, "mapLeafSequence");
  return std::make_shared<const MapLeafSequence>(std::move(vr), std::move(entries), t, no_chunks);
}

}  // namespace tarn
