/*
 * Turns RunCollectionRow into a table of plain function pointers, one per report row, that take
 * only the counts.
 */
#include "tools/valuebench/collection_tests.h"

#include "tools/valuebench/blob_row.h"
#include "tools/valuebench/collection_rows.h"

namespace tarn::valuebench {

namespace {

// The indexes are template arguments because a plain function pointer cannot carry them as state;
// Row<2, 1> is the map of strings.
template <size_t I, size_t J>
CollectionDurations Row(const Counts& counts) {
  return RunCollectionRow(I, J, counts.build_count, counts.insert_count);
}

}  // namespace

const std::array<std::array<CollectionTestFn, kElementKinds>, kCollectionKinds>& CollectionTests() {
  // Rows: List, Set, Map; columns: numbers, strings, structs.
  static const std::array<std::array<CollectionTestFn, kElementKinds>, kCollectionKinds> kTests = {{
      {Row<0, 0>, Row<0, 1>, Row<0, 2>},
      {Row<1, 0>, Row<1, 1>, Row<1, 2>},
      {Row<2, 0>, Row<2, 1>, Row<2, 2>},
  }};
  return kTests;
}

BlobTestFn BlobTest() { return RunBlobTest; }

}  // namespace tarn::valuebench
