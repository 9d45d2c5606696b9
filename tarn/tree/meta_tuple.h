// orderedKey and metaTuple: the search key of an item or subtree, and one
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

struct orderedKey {
  bool isOrderedByValue = false;
  // The value the key was made from; null for the empty key and for a
  // by-hash key read back from storage (only its hash is stored).
  Value v;
  // The value's hash for a by-hash key; all zero for a by-value key.
  Hash h;

  // The key order: by-value keys by the value order, before every by-hash
  // key; by-hash keys by the byte order of their hashes. Raises when two
  // by-hash keys are compared and either hash is all zero.
  bool Less(const orderedKey& other) const;

  // v as a Number, truncated to unsigned 64 bits. Raises when v is not a
  // Number.
  uint64_t uint64Value() const;

  // True for the key with every field zero (emptyKey).
  bool isEmptyKey() const { return !isOrderedByValue && v.IsNull() && h.IsEmpty(); }
};

// The absence of a key: not by value, no value, zero hash.
inline constinit const orderedKey emptyKey{};

// By value ({true, v, zero}) for Bool, Number and String; by hash
// ({false, v, v.Hash()}) for every other kind. The null value gives emptyKey.
orderedKey newOrderedKey(const Value& v);
// newOrderedKey of the Number n.
orderedKey orderedKeyFromInt(int64_t n);
orderedKey orderedKeyFromUint64(uint64_t n);
// A by-hash key that carries only its hash (as the decoder reads it).
orderedKey orderedKeyFromHash(const Hash& h);

// newOrderedKey(v).Less(key) without making the key (no copy of v). REQUIRES:
// v not null.
bool valueKeyLess(const Value& v, const orderedKey& key);

// One entry of a meta sequence.
struct metaTuple {
  // Reference to the child node's chunk; its type is Ref of the child
  // collection's type.
  Ref ref;
  orderedKey key;
  // Leaf items in the child's subtree.
  uint64_t numLeaves = 0;
  // The child List, Set, Map or Blob while it is held in memory; null when
  // the child exists only in storage.
  Value child;
};

// The tuples of one meta sequence, in order.
using metaSequenceData = std::vector<metaTuple>;

// REQUIRES: ref is not the null Ref (checked).
metaTuple newMetaTuple(Ref ref, orderedKey key, uint64_t numLeaves, Value child);

// orderedKeyFromUint64 of the sum of the uint64Value of each tuple's key.
orderedKey orderedKeyFromSum(const metaSequenceData& tuples);

// The final tuple. Raises on an empty array.
const metaTuple& lastTuple(const metaSequenceData& tuples);

}  // namespace tarn
