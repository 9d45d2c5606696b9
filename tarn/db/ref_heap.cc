#include "tarn/db/ref_heap.h"

#include <utility>

#include "tarn/base/assertions.h"

namespace tarn {

bool HeapOrder(const Ref& a, const Ref& b) {
  const uint64_t ha = RefHeight(a), hb = RefHeight(b);
  if (ha != hb) return ha > hb;
  return RefTarget(a).Less(RefTarget(b));
}

const Ref& RefHeap::PeekAt(size_t i) const {
  static const Ref kZeroRef;
  return i < refs_.size() ? refs_[i] : kZeroRef;
}

void RefHeap::Push(Ref r) {
  refs_.push_back(std::move(r));
  Up(refs_.size() - 1);
}

Ref RefHeap::Pop() {
  Chk.False(refs_.empty(), "Pop of an empty RefHeap");
  return Remove(0);
}

Ref RefHeap::Remove(size_t i) {
  Chk.True(i < refs_.size(), "RefHeap::Remove past the end");
  const size_t n = refs_.size() - 1;
  if (i != n) {
    std::swap(refs_[i], refs_[n]);
    if (!Down(i, n)) Up(i);
  }
  Ref r = std::move(refs_.back());
  refs_.pop_back();
  return r;
}

void RefHeap::Up(size_t j) {
  while (j > 0) {
    const size_t parent = (j - 1) / 2;
    if (!Less(j, parent)) break;
    std::swap(refs_[parent], refs_[j]);
    j = parent;
  }
}

bool RefHeap::Down(size_t i0, size_t n) {
  size_t i = i0;
  for (;;) {
    const size_t left = 2 * i + 1;
    if (left >= n) break;
    size_t j = left;
    if (const size_t right = left + 1; right < n && Less(right, left)) j = right;
    if (!Less(j, i)) break;
    std::swap(refs_[i], refs_[j]);
    i = j;
  }
  return i > i0;
}

}  // namespace tarn
