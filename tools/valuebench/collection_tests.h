// The timed tests behind the report rows: one function per (collection
// kind, element kind) pair and one for the blob. Each runs against fresh
// in-memory stores and returns its durations; Main prints them. A null entry
// is a test the library cannot run yet (its collections, database or blob
// are still to come), and Main leaves its line out. Main thread only.
#pragma once

#include <array>
#include <cstdint>

#include "tools/valuebench/tables.h"

namespace tarn::valuebench {

// Nanoseconds from the monotonic clock.
struct collectionDurations {
  int64_t buildDuration;  // batch build and commit
  int64_t readDuration;   // head lookup and scan of every element
  int64_t incrDuration;   // build by single insertions and commit
};

using collectionTestFn = collectionDurations (*)(const Counts& counts);

// collectionTests()[i][j]: the test of collectionTypes[i] with
// elementTypes[j], or null.
const std::array<std::array<collectionTestFn, kElementKinds>, kCollectionKinds>& collectionTests();

struct blobDurations {
  int64_t buildDuration;  // blob build from the bytes and commit
  int64_t readDuration;   // head lookup through a fresh database and read
};

using blobTestFn = blobDurations (*)(uint64_t blobSize);

// The blob test, or null.
blobTestFn blobTest();

}  // namespace tarn::valuebench
