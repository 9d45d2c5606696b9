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
inline constexpr std::array<const char*, kCollectionKinds> collectionTypes = {"List", "Set", "Map"};

// Element kinds: the name that starts a report row, and the bytes one
// element counts for in that row's throughputs.
inline constexpr std::array<const char*, kElementKinds> elementTypes = {
    "numbers (8 B)", "strings (32 B)", "structs (64 B)"};
inline constexpr std::array<uint64_t, kElementKinds> elementSizes = {8, 32, 64};

// The number of elements of a batch-built collection (buildCount) and of
// one built by single insertions (insertCount).
struct Counts {
  uint64_t buildCount;
  uint64_t insertCount;
};

// buildCount = count; insertCount = count / 50, truncated.
constexpr Counts countsFor(uint64_t count) { return Counts{count, count / 50}; }

}  // namespace tarn::valuebench
