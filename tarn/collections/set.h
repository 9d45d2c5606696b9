// Set: the collection value that holds distinct values in the value order.
// Its root is a SetLeafSequence or an OrderedMetaSequence of the Set kind;
// its type is Set of the union of its elements' types. NaN is refused as an
// element (InvalidArgumentError: it has no place in the order), and -0 is
// kept as 0, which it equals, so equal elements give one set whatever
// order they come in; lookups of NaN find nothing.
//
// A Set is immutable apart from its hash slot and may be read from any
// number of threads; each walk uses its own cursor. Copies share the tree
// and the hash slot.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "tarn/collections/diff_item.h"
#include "tarn/collections/diff_task.h"
#include "tarn/tree/chunk_fn.h"
#include "tarn/tree/collection.h"
#include "tarn/tree/sequence.h"
#include "tarn/tree/sequence_cursor.h"
#include "tarn/value/value.h"
#include "tarn/value/value_reader_writer.h"

namespace tarn {

// Walk callbacks; Iter stops when cb returns true.
using SetIterCallback = std::function<bool(const Value& v)>;
using SetIterAllCallback = std::function<void(const Value& v)>;

class Set : public Collection {
 public:
  // REQUIRES: v.Kind() == kSetKind (checked).
  explicit Set(const Value& v);

  // ---- Reading and editing ----

  // Whether an element Equals v.
  bool Has(const Value& v) const;
  // The smallest element; the null value for an empty set.
  Value First() const;
  // Visits the elements in order; stops after the first call that returns
  // true.
  void Iter(const SetIterCallback& cb) const;
  // Visits every element in order.
  void IterAll(const SetIterAllCallback& cb) const;
  // Every element in order.
  std::vector<Value> ChildValues() const;
  // The union of the elements' types.
  const tarn::Type* ElemType() const;

  // Each edit returns a new Set that shares the unchanged subtrees; a set
  // made by edits in any order equals NewSet of the same elements.
  //
  // Inserts each value that is not present yet, one at a time, in order.
  Set Insert(const std::vector<Value>& values) const;
  // Removes each value that is present, one at a time, in order.
  Set Remove(const std::vector<Value>& values) const;

  // The leaf-level cursor where v is or would be inserted, and whether it
  // stands on an element that Equals v.
  std::pair<CursorPtr, bool> GetCursorAtValue(const Value& v) const;
  // Drops delete_count elements at cur and inserts values there. REQUIRES:
  // cur is a cursor into this set's tree and the result stays sorted.
  Set Splice(CursorPtr cur, uint64_t delete_count, const std::vector<Value>& values) const;

  // ---- Diff (ordered_diff.h) ----

  // Starts the diff from last (the previous version) to this set on a task
  // of its own, which sends the changes into changes and closes it; returns
  // at once.
  DiffTask Diff(const Set& last, ChangeChannelPtr changes) const;

 private:
  explicit Set(SequencePtr root) : Collection(kSetKind, std::move(root)) {}
  friend Set NewSet(SequencePtr root_);
};

// A Set over the root sequence, with a fresh hash slot. REQUIRES: root is a
// node of a Set tree (its type is of kind kSetKind; checked).
Set NewSet(SequencePtr root);

// ---- Building ----

// The set of the distinct values, built in one pass; the caller's array is
// sorted in the process.
Set NewSet(std::vector<Value> values = {});

// The values sorted (stable, in the value order) with duplicates dropped:
// of a run of Equals values the last one in sorted order is kept. Sorts
// values in place.
std::vector<Value> BuildSetData(std::vector<Value>& values);

// The chunk function of set leaves: a leaf of the chunk's elements and its
// tuple (key: the key of the last element; the tuple's child is the set).
// vr becomes the leaf's reader.
MakeChunkFn MakeSetLeafChunkFn(ValueReaderPtr vr);

}  // namespace tarn
