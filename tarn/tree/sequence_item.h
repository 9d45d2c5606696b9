// SequenceItem: one item of a sequence, whatever the sequence's kind. A list
// or set leaf holds Values, a map leaf MapEntry records, a blob leaf bytes
// and a meta sequence MetaTuple records. Items are plain immutable values;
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
struct MapEntry {
  Value key;
  Value value;
};

// The entries of a map leaf: sorted by key, no two keys Equals.

// The key order of entries (key Less key), for sorting.
struct MapEntryLess {
  bool operator()(const MapEntry& a, const MapEntry& b) const { return a.key.Less(b.key); }
};

// True when both have the same length and, position by position, Equals
// keys and Equals values. Different lengths compare no entries.
bool MapEntriesEqual(const std::vector<MapEntry>& a, const std::vector<MapEntry>& b);

using SequenceItem = std::variant<Value, MapEntry, MetaTuple, uint8_t>;

// The item as each of its alternatives. Each raises a failure naming the
// expected alternative when the item holds another one.
const Value& ItemValue(const SequenceItem& item);
const MapEntry& ItemEntry(const SequenceItem& item);
const MetaTuple& ItemTuple(const SequenceItem& item);
uint8_t ItemByte(const SequenceItem& item);

// True for an item that carries nothing: a null Value, or a MapEntry whose
// key is null. Tuples and bytes are never null.
bool IsNullItem(const SequenceItem& item);

}  // namespace tarn
