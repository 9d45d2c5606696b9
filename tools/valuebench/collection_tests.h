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
struct CollectionDurations {
  int64_t build_duration;  // batch build and commit
  int64_t read_duration;   // head lookup and scan of every element
  int64_t incr_duration;   // build by single insertions and commit
};

using CollectionTestFn = CollectionDurations (*)(const Counts& counts);

// CollectionTests()[i][j]: the test of kCollectionTypes[i] with
// kElementTypes[j], or null.
const std::array<std::array<CollectionTestFn, kElementKinds>, kCollectionKinds>& CollectionTests();

struct BlobDurations {
  int64_t build_duration;  // blob build from the bytes and commit
  int64_t read_duration;   // head lookup through a fresh database and read
};

using BlobTestFn = BlobDurations (*)(uint64_t blob_size);

// The blob test, or null.
BlobTestFn BlobTest();

}  // namespace tarn::valuebench
