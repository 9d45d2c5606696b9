// The set and map diff: the elements (set) or keys (map) that one version
// added, removed or modified against another, in increasing key order.
//
// Two cursors walk the trees in key order. Each stands on the highest node
// it has not entered: a child it has not loaded, or an item of a loaded
// leaf. Where both stand on children of one level with the same hash, the
// cursors step over them together without loading them; otherwise the
// cursor on the higher child (both, on one level) enters it, and two items
// are merged by key: the smaller key alone is added or removed, the same key
// with different items is modified. Only nodes that differ from what the
// other version holds at that place are loaded. Applying the changes to the
// previous version yields the current one.
//
// StartOrderedDiff (and Set::Diff, Map::Diff) run the diff on a task of its
// own and send the changes into the caller's queue; see diff_task.h for
// stopping, failures and the queue's end. CollectOrderedDiff runs it on the
// calling thread into an array. The diff only reads the two immutable trees.
#pragma once

#include <cstddef>

#include "tarn/collections/collected_diff.h"
#include "tarn/collections/diff_item.h"
#include "tarn/collections/diff_task.h"
#include "tarn/collections/value_changed.h"
#include "tarn/value/value.h"

namespace tarn {

// Starts the diff from last (the previous version) to current and returns
// at once. Raises an InvalidArgumentError, before anything starts, unless
// both are Sets or both are Maps whose element types (a map's key and value
// types) have a type in common (internal/diff_args.h), or when changes is
// null or closed.
DiffTask StartOrderedDiff(const Value& last, const Value& current, ChangeChannelPtr changes);

// The changes from last to current, at most max_changes of them (complete
// is false when there are more). Raises what StartOrderedDiff raises, and
// the failures of reading the trees (a MissingChunkError for a chunk the
// store lacks).
CollectedDiff<ValueChanged> CollectOrderedDiff(const Value& last, const Value& current,
                                               size_t max_changes);

}  // namespace tarn
