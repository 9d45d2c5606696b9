// OrderedKey and MetaTuple: the search key of an item or subtree, and one
// entry of a meta sequence (the inner node of a collection tree).
//
// A key made from a Bool, Number or String compares by value; a key made from
// any other value compares by the value's hash, computed once when the key
// is made. Keys of list and blob tuples are the Number of leaf items below
// the tuple; keys of set and map tuples are the largest key below it.
// Both are plain immutable records, cheap to copy (a few shared handles);
// any thread may use them.
#pragma once

#include <cstdint>
#include <vector>

#include "tarn/hash/hash.h"
#include "tarn/value/value.h"

namespace tarn {

struct OrderedKey {
  bool is_ordered_by_value = false;
  // The value the key was made from; null for the empty key and for a
  // by-hash key read back from storage (only its hash is stored).
  Value v;
  // The value's hash for a by-hash key; all zero for a by-value key.
  Hash h;

  // The key order: by-value keys by the value order, before every by-hash
  // key; by-hash keys by the byte order of their hashes. Raises when two
  // by-hash keys are compared and either hash is all zero.
  bool Less(const OrderedKey& other) const;

  // v as a Number, truncated to unsigned 64 bits. Raises when v is not a
  // Number.
  uint64_t Uint64Value() const;

  // True for the key with every field zero (kEmptyKey).
  bool IsEmptyKey() const { return !is_ordered_by_value && v.IsNull() && h.IsEmpty(); }
};

// The absence of a key: not by value, no value, zero hash.
inline constinit const OrderedKey kEmptyKey{};

// By value ({true, v, zero}) for Bool, Number and String; by hash
// ({false, v, v.Hash()}) for every other kind. The null value gives kEmptyKey.
OrderedKey NewOrderedKey(const Value& v);
// NewOrderedKey of the Number n.
OrderedKey OrderedKeyFromInt(int64_t n);
OrderedKey OrderedKeyFromUint64(uint64_t n);
// A by-hash key that carries only its hash (as the decoder reads it).
OrderedKey OrderedKeyFromHash(const Hash& h);

// NewOrderedKey(v).Less(key) without making the key (no copy of v). REQUIRES:
// v not null.
bool ValueKeyLess(const Value& v, const OrderedKey& key);

// One entry of a meta sequence.
struct MetaTuple {
  // Reference to the child node's chunk; its type is Ref of the child
  // collection's type.
  Ref ref;
  OrderedKey key;
  // Leaf items in the child's subtree.
  uint64_t num_leaves = 0;
  // The child List, Set, Map or Blob while it is held in memory; null when
  // the child exists only in storage.
  Value child;
};

// The tuples of one meta sequence, in order.
using MetaSequenceData = std::vector<MetaTuple>;

// REQUIRES: ref is not the null Ref (checked).
MetaTuple NewMetaTuple(Ref ref, OrderedKey key, uint64_t num_leaves, Value child);

// OrderedKeyFromUint64 of the sum of the uint64Value of each tuple's key.
OrderedKey OrderedKeyFromSum(const MetaSequenceData& tuples);

// The final tuple. Raises on an empty array.
const MetaTuple& LastTuple(const MetaSequenceData& tuples);

}  // namespace tarn
