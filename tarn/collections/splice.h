// Splice: one change of a list diff. All splices of one diff refer to
// positions in the unchanged previous list (they are not shifted by earlier
// splices) and come in increasing order of `at`, without overlapping:
// applying them in order to the previous list, each taking `added` items of
// the current list from `from` on, yields the current list.
//
// A plain immutable record; any thread may copy and read it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace tarn {

struct Splice {
  // Position in the previous list where the change starts.
  uint64_t at = 0;
  // Items of the previous list removed from `at` on.
  uint64_t removed = 0;
  // Items inserted in their place.
  uint64_t added = 0;
  // Position in the current list of the first inserted item; 0 when `added`
  // is 0.
  uint64_t from = 0;

  // "[at, removed, added, from]" in decimal, e.g. "[3, 1, 1, 3]".
  std::string ToString() const;

  friend bool operator==(const Splice&, const Splice&) = default;
};

// Writes ToString() (for test failure messages).
std::ostream& operator<<(std::ostream& os, const Splice& s);

}  // namespace tarn
