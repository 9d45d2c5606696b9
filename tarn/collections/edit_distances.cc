/*
 * Fills a table of insertion and deletion counts for two runs of items, then walks it back from
 * the bottom-right corner into an edit script. The fill goes row by row because a cell needs its
 * neighbours above, to the left and on the diagonal. The walk back compares no items: it infers
 * each step from the distances alone.
 */
#include "tarn/collections/edit_distances.h"

#include <algorithm>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"

namespace tarn {

EditDistances::EditDistances(uint64_t rows, uint64_t cols) : rows_(rows), cols_(cols) {
  // Dividing instead of multiplying keeps the size test itself from overflowing. A run of 2^64-1
  // items, whose row count wraps to 0, is refused here too.
  if (rows == 0 || cols == 0 || rows > SIZE_MAX / sizeof(uint64_t) / cols) {
    Chk.Fail(absl::StrFormat("editDistances: a matrix of %d x %d cells", rows, cols));
  }
  // Every cell is written before it is read: no zeroing pass.
  cells_ = std::make_unique_for_overwrite<uint64_t[]>(rows * cols);
}

EditDistances CalcEditDistances(EditDistanceEqualsFn eq, uint64_t previous_start,
                                uint64_t previous_len, uint64_t current_start,
                                uint64_t current_len) {
  const uint64_t rows = previous_len + 1;
  const uint64_t cols = current_len + 1;
  EditDistances d(rows, cols);
  uint64_t* first = d.Row(0);
  for (uint64_t j = 0; j < cols; ++j) first[j] = j;
  for (uint64_t i = 1; i < rows; ++i) {
    const uint64_t* north = d.Row(i - 1);
    uint64_t* row = d.Row(i);
    row[0] = i;
    const uint64_t p = previous_start + i - 1;
    for (uint64_t j = 1; j < cols; ++j) {
      if (eq(p, current_start + j - 1)) {
        row[j] = north[j - 1];
      } else {
        row[j] = 1 + std::min(north[j], row[j - 1]);
      }
    }
  }
  return d;
}

std::vector<EditOp> OperationsFromEditDistances(const EditDistances& d) {
  uint64_t i = d.Rows() - 1;
  uint64_t j = d.Cols() - 1;
  uint64_t current = d.At(i, j);
  std::vector<EditOp> ops;
  ops.reserve(i + j);
  while (i > 0 || j > 0) {
    if (i == 0) {
      ops.push_back(EditOp::kInsert);
      j--;
      continue;
    }
    if (j == 0) {
      ops.push_back(EditOp::kDelete);
      i--;
      continue;
    }
    const uint64_t north_west = d.At(i - 1, j - 1);
    const uint64_t west = d.At(i - 1, j);
    const uint64_t north = d.At(i, j - 1);
    const uint64_t m = std::min({north_west, west, north});
    // [a] against [b] has distance 2 with 0 on the diagonal, so a deletion and an insertion become
    // one substitution. [a, b] against [b] has 1 in both cells, so b is kept and a is then deleted
    // at the edge.
    if (north_west == m) {
      if (north_west == current) {
        ops.push_back(EditOp::kKeep);
      } else {
        ops.push_back(EditOp::kSubstitute);
        current = north_west;
      }
      i--;
      j--;
    } else if (west == m) {
      ops.push_back(EditOp::kDelete);
      i--;
      current = west;
    } else {
      ops.push_back(EditOp::kInsert);
      j--;
      current = north;
    }
  }
  std::reverse(ops.begin(), ops.end());
  return ops;
}

}  // namespace tarn
