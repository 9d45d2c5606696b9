// List: the collection value that holds values by position. Its root is a
// ListLeafSequence or an IndexedMetaSequence of the List kind; its type is
// List of the union of its values' types.
//
// A List is immutable apart from its hash slot and may be read from any
// number of threads; each walk uses its own cursor. Copies share the tree
// and the hash slot.
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

#include "tarn/collections/diff_item.h"
#include "tarn/collections/diff_task.h"
#include "tarn/tree/chunk_fn.h"
#include "tarn/tree/collection.h"
#include "tarn/tree/sequence.h"
#include "tarn/value/value.h"
#include "tarn/value/value_reader_writer.h"

namespace tarn {

// Walk callbacks: the value and its index; Iter stops when f returns true.
using ListIterFunc = std::function<bool(const Value& v, uint64_t idx)>;
using ListIterAllFunc = std::function<void(const Value& v, uint64_t idx)>;

class List : public Collection {
 public:
  // REQUIRES: v.Kind() == kListKind (checked).
  explicit List(const Value& v);

  // ---- Reading and editing ----

  // The value at idx. Raises unless idx < Len().
  Value Get(uint64_t idx) const;
  // Visits the values in order with their index; stops after the first call
  // that returns true.
  void Iter(const ListIterFunc& f) const;
  // Visits every value in order with its index.
  void IterAll(const ListIterAllFunc& f) const;
  // One mf(value, index) per value, in order.
  template <class F>
  auto Map(F&& mf) const;
  // Every value in order.
  std::vector<Value> ChildValues() const;
  // The union of the values' types.
  const tarn::Type* ElemType() const;

  // Each edit returns a new List; the receiver is unchanged. Only the chunks
  // near the edit are made again, and the result has the same tree (and
  // hash) as NewList of the same values.
  //
  // Removes delete_count values from idx on and inserts values there; the
  // receiver itself when there is nothing to remove or insert. Raises when
  // idx > Len() or idx + delete_count > Len().
  List Splice(uint64_t idx, uint64_t delete_count, const std::vector<Value>& values = {}) const;
  List Insert(uint64_t idx, const std::vector<Value>& values) const {
    return Splice(idx, 0, values);
  }
  List Append(const std::vector<Value>& values) const { return Splice(Len(), 0, values); }
  // Replaces the value at idx. Raises unless idx < Len().
  List Set(uint64_t idx, const Value& v) const;
  // Removes the values start .. end-1. Raises when end < start.
  List Remove(uint64_t start, uint64_t end) const;
  List RemoveAt(uint64_t idx) const { return Splice(idx, 1); }

  // ---- Diff (list_diff.h) ----

  // Starts the diff from last (the previous version) to this list on a
  // task of its own, which sends the splices into changes and closes it;
  // returns at once. DiffWithLimit limits each level's edit-distance matrix
  // to max_splice_matrix_size cells (Diff: kDefaultMaxSpliceMatrixSize).
  DiffTask Diff(const List& last, SpliceChannelPtr changes) const;
  DiffTask DiffWithLimit(const List& last, SpliceChannelPtr changes,
                         uint64_t max_splice_matrix_size) const;

 private:
  explicit List(SequencePtr root) : Collection(kListKind, std::move(root)) {}
  friend List NewList(SequencePtr root_);
};

// A List over the root sequence, with a fresh hash slot. REQUIRES: root is a
// node of a List tree (its type is of kind kListKind; checked).
List NewList(SequencePtr root);

// ---- Building ----

// The list of the values in the given order, built in one pass; the whole
// tree stays in memory.
List NewList(std::vector<Value> values = {});

// The chunk function of list leaves: a leaf of the chunk's values and its
// tuple (key and numLeaves the number of values). With a sink the list is
// written through it and the tuple holds no child; otherwise the tuple's
// ref is NewRef of the list and its child the list. vr becomes the leaf's
// reader.
MakeChunkFn MakeListLeafChunkFn(ValueReaderPtr vr, ValueWriter* sink);

template <class F>
auto List::Map(F&& mf) const {
  using R = std::invoke_result_t<F&, const Value&, uint64_t>;
  std::vector<R> out;
  out.reserve(UpfrontItems(Len()));
  IterAll([&](const Value& v, uint64_t i) { out.push_back(mf(v, i)); });
  return out;
}

}  // namespace tarn
