// The fixed tables that drive the benchmark loops, in report order, and the
// element counts derived from the "count" switch. Constants; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarn::valuebench {

inline constexpr size_t kCollectionKinds = 3;
inline constexpr size_t kElementKinds = 3;

// Collection kinds, each the name of one header of the report.
inline constexpr std::array<const char*, kCollectionKinds> kCollectionTypes = {"List", "Set",
                                                                               "Map"};

// Element kinds: the name that starts a report row, and the bytes one
// element counts for in that row's throughputs.
inline constexpr std::array<const char*, kElementKinds> kElementTypes = {
    "numbers (8 B)", "strings (32 B)", "structs (64 B)"};
inline constexpr std::array<uint64_t, kElementKinds> kElementSizes = {8, 32, 64};

// The number of elements of a batch-built collection (build_count) and of
// one built by single insertions (insert_count).
struct Counts {
  uint64_t build_count;
  uint64_t insert_count;
};

// build_count = count; insert_count = count / 50, truncated.
constexpr Counts CountsFor(uint64_t count) { return Counts{count, count / 50}; }

}  // namespace tarn::valuebench
