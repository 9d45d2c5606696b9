// RefHeap: refs ordered for the walk of a pull, tallest first and, within
// one height, by target hash, smallest first (HeapOrder). An array-based
// binary heap: element 0 is the first in HeapOrder, and PeekAt exposes the
// array order, which is only partly sorted.
//
// The null Ref counts as the zero ref: height 0 and the empty hash. Peek and
// PeekAt give it past the end.
//
// Each element keeps its ref's height and target beside it, so ordering the
// heap never reaches into the refs' nodes. A RefHeap is a plain value owned
// by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarn/hash/hash.h"
#include "tarn/value/value.h"

namespace tarn {

// The height of r; 0 for the null ref.
inline uint64_t RefHeight(const Ref& r) { return r.IsNull() ? 0 : r.Height(); }
// The target of r; the empty hash for the null ref.
inline const Hash& RefTarget(const Ref& r) { return r.IsNull() ? kEmptyHash : r.TargetHash(); }

// True when a comes before b: a is taller, or as tall with a smaller target
// hash.
bool HeapOrder(const Ref& a, const Ref& b);

class RefHeap {
 public:
  RefHeap() = default;

  size_t Len() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  // HeapOrder of the elements at array positions i and j.
  bool Less(size_t i, size_t j) const { return Before(entries_[i], entries_[j]); }

  void Push(Ref r);
  // Removes and returns the first ref. REQUIRES: not empty (checked).
  Ref Pop();
  // Removes and returns the ref at array position i. REQUIRES: i < Len()
  // (checked).
  Ref Remove(size_t i);

  // Removes every ref and returns them in HeapOrder: what popping them all
  // gives, for a fraction of the comparisons' cost.
  std::vector<Ref> TakeAll();

  // The first ref, or the null ref when empty.
  const Ref& Peek() const { return PeekAt(0); }
  // The ref at array position i, or the null ref when i >= Len().
  const Ref& PeekAt(size_t i) const;

 private:
  struct Entry {
    uint64_t height;
    Hash target;
    Ref ref;
  };
  // HeapOrder of the entries' refs.
  static bool Before(const Entry& a, const Entry& b) {
    if (a.height != b.height) return a.height > b.height;
    return a.target.Less(b.target);
  }

  void Up(size_t j);
  // Sifts position i down within the first n; true when it moved.
  bool Down(size_t i, size_t n);

  std::vector<Entry> entries_;
};

}  // namespace tarn
