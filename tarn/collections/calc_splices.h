// CalcSplices: the edit distance of two runs of list items, as splices.
//
// The shared prefix and suffix are stripped; what is left in the middle is
// compared with the distance matrix of edit_distances.h (insertions and
// deletions only), whose edit script is folded into splices: a run of
// steps between two keeps becomes one splice, and a substitution counts one
// removal and one insertion. The matrix of the middle runs costs P x C
// cells (8 bytes each); above max_splice_matrix_size cells none is built and
// one splice covering both middle runs stands for the change.
//
// Pure functions; eq is called on the calling thread only, and a failure
// it raises passes through.
#pragma once

#include <cstdint>
#include <vector>

#include "tarn/collections/edit_distances.h"
#include "tarn/collections/splice.h"

namespace tarn {

// The largest matrix, in cells, that a list diff builds by default (about
// 160 MB).
inline constexpr uint64_t kDefaultMaxSpliceMatrixSize = 20000000;

// The splices that turn the previous list (previous_length items) into the
// current one (current_length items), in increasing order of `at`, their
// positions counted in the whole lists. Empty when the lists are equal.
// The covering splice of a refused matrix is {previous start, P, C, current
// start} of the middle runs, so that it, too, applied to the previous list
// gives the current one.
std::vector<Splice> CalcSplices(uint64_t previous_length, uint64_t current_length,
                                uint64_t max_splice_matrix_size, EditDistanceEqualsFn eq);

// The number of leading positions i < search_length at which eq(i, i)
// holds, stopping at the first that does not.
uint64_t SharedPrefix(EditDistanceEqualsFn eq, uint64_t search_length);

// The number of trailing positions k < search_length at which
// eq(previous_length - k - 1, current_length - k - 1) holds, stopping at the
// first that does not. REQUIRES: search_length <= both lengths.
uint64_t SharedSuffix(EditDistanceEqualsFn eq, uint64_t previous_length, uint64_t current_length,
                      uint64_t search_length);

}  // namespace tarn
