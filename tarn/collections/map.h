// Map: the collection value that holds distinct keys mapped to values, in the
// value order of the keys. Its root is a MapLeafSequence or an
// OrderedMetaSequence of the Map kind; its type is Map of (union of key
// types, union of value types). NaN is refused as a key
// (InvalidArgumentError) and a key of -0 is kept as 0, as in Set; values may
// be any number.
//
// A Map is immutable apart from its hash slot and may be read from any
// number of threads; each walk uses its own cursor. Copies share the tree
// and the hash slot.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "tarn/collections/diff_item.h"
#include "tarn/collections/diff_task.h"
#include "tarn/tree/chunk_fn.h"
#include "tarn/tree/collection.h"
#include "tarn/tree/sequence.h"
#include "tarn/tree/sequence_cursor.h"
#include "tarn/tree/sequence_item.h"
#include "tarn/value/value.h"
#include "tarn/value/value_reader_writer.h"

namespace tarn {

// Walk callbacks; Iter stops when cb returns true.
using MapIterCallback = std::function<bool(const Value& key, const Value& value)>;
using MapIterAllCallback = std::function<void(const Value& key, const Value& value)>;

class Map : public Collection {
 public:
  // REQUIRES: v.Kind() == kMapKind (checked).
  explicit Map(const Value& v);

  // ---- Reading and editing ----

  // The value under key, or nothing.
  std::optional<Value> MaybeGet(const Value& key) const;
  // The value under key, the null value when absent.
  Value Get(const Value& key) const;
  bool Has(const Value& key) const;
  // The entry with the smallest key; (null, null) for an empty map.
  std::pair<Value, Value> First() const;
  // Visits the entries in key order; stops after the first call that
  // returns true.
  void Iter(const MapIterCallback& cb) const;
  // Visits every entry in key order.
  void IterAll(const MapIterAllCallback& cb) const;
  // Each entry's key then its value, in key order.
  std::vector<Value> ChildValues() const;
  // The union of the key types and the union of the value types.
  std::pair<const tarn::Type*, const tarn::Type*> ElemTypes() const;

  // Each edit returns a new Map that shares the unchanged subtrees; a map
  // made by edits in any order equals NewMap of the same entries.
  //
  // SetM(key, value).
  Map Set(const Value& key, const Value& value) const;
  // Sets each (key, value) pair of alternating keys and values, in order:
  // an existing entry for the key is replaced, else the entry is inserted.
  // Raises for an odd number of values.
  Map SetM(const std::vector<Value>& kv) const;
  // The map without key's entry; the receiver itself when key is absent.
  Map Remove(const Value& key) const;

  // The leaf-level cursor where key's entry is or would be inserted, and
  // whether it stands on an entry whose key Equals key.
  std::pair<CursorPtr, bool> GetCursorAtValue(const Value& key) const;
  // Drops delete_count entries at cur and inserts entries there. REQUIRES:
  // cur is a cursor into this map's tree and the result stays sorted.
  Map Splice(CursorPtr cur, uint64_t delete_count, const std::vector<MapEntry>& entries) const;

  // ---- Diff (ordered_diff.h) ----

  // Starts the diff from last (the previous version) to this map on a task
  // of its own, which sends the changes into changes and closes it; returns
  // at once.
  DiffTask Diff(const Map& last, ChangeChannelPtr changes) const;

 private:
  explicit Map(SequencePtr root) : Collection(kMapKind, std::move(root)) {}
  friend Map NewMap(SequencePtr root_);
};

// A Map over the root sequence, with a fresh hash slot. REQUIRES: root is a
// node of a Map tree (its type is of kind kMapKind; checked).
Map NewMap(SequencePtr root);

// ---- Building ----

// The map of alternating keys and values (entry i: kv[2i] to kv[2i+1]),
// built in one pass; of pairs with Equals keys the last given wins. Raises
// "Must specify even number of key/value pairs" for an odd count.
Map NewMap(std::vector<Value> kv = {});

// The entries of alternating keys and values, sorted (stable) by key with
// one entry per key, the last given. Raises "Must specify even number of
// key/value pairs" for an odd count.
std::vector<MapEntry> BuildMapData(std::vector<Value> values);

// The chunk function of map leaves: a leaf of the chunk's entries and its
// tuple (key: the key of the last entry's key). With a sink the map is
// written through it and the tuple holds no child; otherwise the tuple's
// ref is NewRef of the map and its child the map. vr becomes the leaf's
// reader.
MakeChunkFn MakeMapLeafChunkFn(ValueReaderPtr vr, ValueWriter* sink);

}  // namespace tarn
