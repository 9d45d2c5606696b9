// CollectedDiff<C>: the changes of a diff gathered into one array by the
// collecting calls (CollectListDiff, CollectOrderedDiff), for diffs small
// enough to hold at once. A plain value.
#pragma once

#include <vector>

namespace tarn {

template <class C>
struct CollectedDiff {
  // The changes in the order the diff gives them: all of them when
  // complete, else the first max_changes.
  std::vector<C> changes;
  // False when the diff had more changes than the caller's limit; the diff
  // stopped there.
  bool complete = true;
};

}  // namespace tarn
