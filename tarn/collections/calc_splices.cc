/*
 * Narrows two lists to the middle runs that differ and describes the change as splices.
 * CalcSplices answers with a single splice when one run is empty or the matrix would be too large;
 * otherwise FoldScript walks the edit script, with one cursor in each list, and merges
 * neighbouring edits.
 */
#include "tarn/collections/calc_splices.h"

#include <algorithm>
#include <limits>

namespace tarn {

namespace {

// `from` of a splice that no insertion has set yet.
constexpr uint64_t kUnset = std::numeric_limits<uint64_t>::max();

// Folds the edit script of the middle runs, which start at `start` in both
// lists, into splices.
std::vector<Splice> FoldScript(const std::vector<EditOp>& ops, uint64_t start) {
  std::vector<Splice> out;
  uint64_t prev = start;
  uint64_t cur = start;
  bool open = false;
  Splice s;
  auto close = [&] {
    if (!open) return;
    // A splice that only removes never sets its start in the current list, so it gets 0: "abc" to
    // "ac" gives {1, 1, 0, 0}.
    if (s.from == kUnset) s.from = 0;
    out.push_back(s);
    open = false;
  };
  auto ensure_open = [&] {
    if (open) return;
    s = Splice{prev, 0, 0, kUnset};
    open = true;
  };
  for (EditOp op : ops) {
    switch (op) {
      case EditOp::kKeep:
        // A keep ends the open splice before the cursors move. For "abcd" to "ba" the script
        // delete, keep, delete, substitute gives {0, 1, 0, 0} and {2, 2, 1, 1}.
        close();
        prev++;
        cur++;
        break;
      case EditOp::kSubstitute:
        ensure_open();
        if (s.from == kUnset) s.from = cur;
        s.removed++;
        s.added++;
        prev++;
        cur++;
        break;
      case EditOp::kInsert:
        ensure_open();
        s.added++;
        // Only the first insertion sets this, before cur moves on; later ones in the same splice
        // follow it directly, so from and added describe one unbroken run.
        if (s.from == kUnset) s.from = cur;
        cur++;
        break;
      case EditOp::kDelete:
        ensure_open();
        s.removed++;
        prev++;
        break;
    }
  }
  close();
  return out;
}

}  // namespace

uint64_t SharedPrefix(EditDistanceEqualsFn eq, uint64_t search_length) {
  uint64_t i = 0;
  while (i < search_length && eq(i, i)) i++;
  return i;
}

uint64_t SharedSuffix(EditDistanceEqualsFn eq, uint64_t previous_length, uint64_t current_length,
                      uint64_t search_length) {
  uint64_t k = 0;
  while (k < search_length && eq(previous_length - k - 1, current_length - k - 1)) k++;
  return k;
}

std::vector<Splice> CalcSplices(uint64_t previous_length, uint64_t current_length,
                                uint64_t max_splice_matrix_size, EditDistanceEqualsFn eq) {
  const uint64_t min_length = std::min(previous_length, current_length);
  const uint64_t prefix = SharedPrefix(eq, min_length);
  // Leaving the prefix out of the search keeps the two from overlapping. For "aaaa" to "aaa" the
  // prefix is 3, so the suffix must be 0; counting 3 again would make the unsigned run lengths
  // wrap.
  const uint64_t suffix = SharedSuffix(eq, previous_length, current_length, min_length - prefix);
  const uint64_t previous_start = prefix;
  const uint64_t current_start = prefix;
  const uint64_t previous_end = previous_length - suffix;
  const uint64_t current_end = current_length - suffix;
  const uint64_t p = previous_end - previous_start;
  const uint64_t c = current_end - current_start;

  if (p == 0 && c == 0) return {};
  // Both empty-run cases return before the limit test, which divides by c.
  if (c == 0) return {Splice{previous_start, p, 0, 0}};
  if (p == 0) return {Splice{previous_start, 0, c, current_start}};
  // p * c > max, without overflowing.
  if (p > max_splice_matrix_size / c) return {Splice{previous_start, p, c, current_start}};

  const EditDistances d = CalcEditDistances(eq, previous_start, p, current_start, c);
  return FoldScript(OperationsFromEditDistances(d), prefix);
}

}  // namespace tarn
