// The list diff: the splices that turn one version of a List into another.
//
// The two trees are compared level by level from the top. On each level the
// tuples of the two nodes are compared by the hashes of the children they
// refer to (CalcSplices); only the children of a splice that both removes
// and adds children are loaded and compared one level down, so subtrees
// that both versions share are never loaded. A splice that only removes or
// only adds children is reported at once, in list positions and item
// counts. On the leaves the values themselves are compared. Each level's
// edit-distance matrix is limited to max_splice_matrix_size cells
// (calc_splices.h); past it one covering splice stands for that level's
// change. Applying the splices in order to the previous list yields the
// current one.
//
// StartListDiff (and List::Diff, List::DiffWithLimit) run the diff on a
// task of its own and send the splices into the caller's queue; see
// diff_task.h for stopping, failures and the queue's end. CollectListDiff
// runs it on the calling thread into an array. The diff only reads the two
// immutable trees (loading children through their value readers, several at
// once), so the versions may be used by other threads meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarn/collections/calc_splices.h"
#include "tarn/collections/collected_diff.h"
#include "tarn/collections/diff_item.h"
#include "tarn/collections/diff_task.h"
#include "tarn/collections/list.h"
#include "tarn/collections/splice.h"
#include "tarn/value/value.h"

namespace tarn {

// Starts the diff from last (the previous version) to current and returns
// at once. Raises an InvalidArgumentError, before anything starts, unless
// both are Lists whose element types have a type in common
// (internal/diff_args.h), or when changes is null or closed.
DiffTask StartListDiff(const Value& last, const Value& current, SpliceChannelPtr changes,
                       uint64_t max_splice_matrix_size = kDefaultMaxSpliceMatrixSize);

// The splices from last to current, at most max_changes of them (complete
// is false when there are more). Raises what StartListDiff raises, and the
// failures of reading the trees (a MissingChunkError for a chunk the store
// lacks).
CollectedDiff<Splice> CollectListDiff(
    const Value& last, const Value& current, size_t max_changes,
    uint64_t max_splice_matrix_size = kDefaultMaxSpliceMatrixSize);

}  // namespace tarn
