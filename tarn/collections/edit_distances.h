// EditDistances: the distance matrix of the list diff's edit distance, and
// the edit script read back from it.
//
// Cell (i, j) is the number of insertions and deletions (matches cost 0,
// there is no substitution cost) that turn the first i items of a run of the
// previous list into the first j items of a run of the current list; the
// items are seen only through an EditDistanceEqualsFn. The matrix is one
// block of rows x columns cells, each row a view into it: filling it
// allocates nothing beyond that block.
//
// A matrix is a plain value owned by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/functional/function_ref.h"

namespace tarn {

// Whether item `previous` of the previous list equals item `current` of the
// current list (both list positions).
using EditDistanceEqualsFn = absl::FunctionRef<bool(uint64_t previous, uint64_t current)>;

// One step of an edit script.
enum class EditOp : uint8_t {
  kKeep = 0,        // the items are equal; both positions advance
  kSubstitute = 1,  // one item replaced by one item; both advance
  kInsert = 2,      // one item of the current list added; the current position advances
  kDelete = 3,      // one item of the previous list removed; the previous position advances
};

class EditDistances {
 public:
  // A matrix of rows x cols cells, not yet filled. REQUIRES: rows, cols >= 1
  // and rows * cols representable (checked).
  EditDistances(uint64_t rows, uint64_t cols);
  EditDistances(EditDistances&&) noexcept = default;
  EditDistances& operator=(EditDistances&&) noexcept = default;

  uint64_t Rows() const { return rows_; }
  uint64_t Cols() const { return cols_; }
  // The view of row i: cols cells. REQUIRES: i < Rows().
  uint64_t* Row(uint64_t i) { return cells_.get() + i * cols_; }
  const uint64_t* Row(uint64_t i) const { return cells_.get() + i * cols_; }
  uint64_t At(uint64_t i, uint64_t j) const { return Row(i)[j]; }

 private:
  uint64_t rows_;
  uint64_t cols_;
  std::unique_ptr<uint64_t[]> cells_;
};

// The matrix of the previous run (previous_len items from previous_start)
// against the current run (current_len items from current_start): cell
// (i, 0) = i, cell (0, j) = j, and cell (i, j) = cell (i-1, j-1) when
// eq(previous_start + i - 1, current_start + j - 1), else 1 + the smaller of
// cell (i-1, j) and cell (i, j-1). eq is called once per inner cell.
EditDistances CalcEditDistances(EditDistanceEqualsFn eq, uint64_t previous_start,
                                uint64_t previous_len, uint64_t current_start,
                                uint64_t current_len);

// The edit script of the matrix, first step first: a backtrack from the
// bottom-right corner that prefers the diagonal (keep where the distance
// does not change, else substitute), then a deletion, then an insertion.
std::vector<EditOp> OperationsFromEditDistances(const EditDistances& d);

}  // namespace tarn
