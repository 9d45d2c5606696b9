#include "perf/valuebench/collection_tests.h"

namespace tarn::valuebench {

const std::array<std::array<collectionTestFn, kElementKinds>, kCollectionKinds>& collectionTests() {
  // Rows: List, Set, Map; columns: numbers, strings, structs.
  static const std::array<std::array<collectionTestFn, kElementKinds>, kCollectionKinds> tests = {{
      {nullptr, nullptr, nullptr},
      {nullptr, nullptr, nullptr},
      {nullptr, nullptr, nullptr},
  }};
  return tests;
}

blobTestFn blobTest() { return nullptr; }

}  // namespace tarn::valuebench
