// sequenceItem: one item of a sequence, whatever the sequence's kind. A list
// or set leaf holds Values, a map leaf mapEntry records, a blob leaf bytes
// and a meta sequence metaTuple records. Items are plain immutable values;
// copying one copies a few shared handles and never allocates.
//
// Code that knows the kind of the sequence it walks should use the typed
// accessors of the leaf and meta sequences (values(), entries(), bytes(),
// tuples()) instead of copying items one by one.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "tarn/tree/meta_tuple.h"
#include "tarn/value/value.h"

namespace tarn {

// One entry of a map.
struct mapEntry {
  Value key;
  Value value;
};

// The entries of a map leaf: sorted by key, no two keys Equals.
using mapEntrySlice = std::vector<mapEntry>;

// The key order of entries (key Less key), for sorting.
struct mapEntryLess {
  bool operator()(const mapEntry& a, const mapEntry& b) const { return a.key.Less(b.key); }
};

// True when both have the same length and, position by position, Equals
// keys and Equals values. Different lengths compare no entries.
bool mapEntrySliceEquals(const mapEntrySlice& a, const mapEntrySlice& b);

using sequenceItem = std::variant<Value, mapEntry, metaTuple, uint8_t>;

// The item as each of its alternatives. Each raises a failure naming the
// expected alternative when the item holds another one.
const Value& itemValue(const sequenceItem& item);
const mapEntry& itemEntry(const sequenceItem& item);
const metaTuple& itemTuple(const sequenceItem& item);
uint8_t itemByte(const sequenceItem& item);

// True for an item that carries nothing: a null Value, or a mapEntry whose
// key is null. Tuples and bytes are never null.
bool isNullItem(const sequenceItem& item);

}  // namespace tarn
