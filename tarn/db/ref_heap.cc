/*
 * Keeps a binary heap in a vector: Push appends and sifts up, while Pop is Remove at position 0.
 * Between calls no entry comes before its parent.
 */
#include "tarn/db/ref_heap.h"

#include <algorithm>
#include <utility>

#include "tarn/base/assertions.h"

namespace tarn {

bool HeapOrder(const Ref& a, const Ref& b) {
  const uint64_t ha = RefHeight(a), hb = RefHeight(b);
  if (ha != hb) return ha > hb;
  return RefTarget(a).Less(RefTarget(b));
}

const Ref& RefHeap::PeekAt(size_t i) const {
  // Static, since the reference returned must outlive the call.
  static const Ref kZeroRef;
  return i < entries_.size() ? entries_[i].ref : kZeroRef;
}

void RefHeap::Push(Ref r) {
  // Height and target are copied out before r is moved from.
  const uint64_t height = RefHeight(r);
  const Hash target = RefTarget(r);
  entries_.push_back(Entry{height, target, std::move(r)});
  Up(entries_.size() - 1);
}

Ref RefHeap::Pop() {
  Chk.False(entries_.empty(), "Pop of an empty RefHeap");
  return Remove(0);
}

Ref RefHeap::Remove(size_t i) {
  Chk.True(i < entries_.size(), "RefHeap::Remove past the end");
  const size_t n = entries_.size() - 1;
  if (i != n) {
    std::swap(entries_[i], entries_[n]);
    // The entry swapped in may come from another subtree, so it can belong above i; Up runs only
    // if Down left it in place. The bound n keeps the removed entry out of the comparisons.
    if (!Down(i, n)) Up(i);
  }
  Ref r = std::move(entries_.back().ref);
  entries_.pop_back();
  return r;
}

std::vector<Ref> RefHeap::TakeAll() {
  std::sort(entries_.begin(), entries_.end(), Before);
  std::vector<Ref> out;
  out.reserve(entries_.size());
  for (Entry& e : entries_) out.push_back(std::move(e.ref));
  entries_.clear();
  return out;
}

void RefHeap::Up(size_t j) {
  while (j > 0) {
    const size_t parent = (j - 1) / 2;
    if (!Less(j, parent)) break;
    std::swap(entries_[parent], entries_[j]);
    j = parent;
  }
}

bool RefHeap::Down(size_t i0, size_t n) {
  size_t i = i0;
  for (;;) {
    const size_t left = 2 * i + 1;
    if (left >= n) break;
    size_t j = left;
    // With i = 1 and n = 4, right is 4, out of range, so only child 3 is compared.
    if (const size_t right = left + 1; right < n && Less(right, left)) j = right;
    if (!Less(j, i)) break;
    std::swap(entries_[i], entries_[j]);
    i = j;
  }
  return i > i0;
}

}  // namespace tarn
