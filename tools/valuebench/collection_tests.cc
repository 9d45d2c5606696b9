#include "tools/valuebench/collection_tests.h"

#include "tools/valuebench/blob_row.h"
#include "tools/valuebench/collection_rows.h"

namespace tarn::valuebench {

namespace {

template <size_t I, size_t J>
collectionDurations row(const Counts& counts) {
  return runCollectionRow(I, J, counts.buildCount, counts.insertCount);
}

}  // namespace

const std::array<std::array<collectionTestFn, kElementKinds>, kCollectionKinds>& collectionTests() {
  // Rows: List, Set, Map; columns: numbers, strings, structs.
  static const std::array<std::array<collectionTestFn, kElementKinds>, kCollectionKinds> tests = {{
      {row<0, 0>, row<0, 1>, row<0, 2>},
      {row<1, 0>, row<1, 1>, row<1, 2>},
      {row<2, 0>, row<2, 1>, row<2, 2>},
  }};
  return tests;
}

blobTestFn blobTest() { return runBlobTest; }

}  // namespace tarn::valuebench
