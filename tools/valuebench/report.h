// The lines of the benchmark report, byte for byte. Pure functions; any
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace tarn::valuebench {

// "%d ms (%.2f MB/s)": the whole milliseconds of d (nanoseconds, truncated)
// and size bytes per d as megabytes (10^6 bytes) per second. A size of 0
// shows 0.00 MB/s whatever d is, so an empty test never prints nan; a d of 0
// or less with bytes to show counts as one nanosecond (the clock could not
// resolve it), and a negative d shows 0 ms.
std::string Rate(int64_t d, uint64_t size);

// "Testing %s: \t\tbuild %d\t\t\tscan %d\t\t\tinsert %d\n" with the
// collection kind, build_count, build_count and insert_count.
std::string CollectionHeaderLine(const char* kind, uint64_t build_count, uint64_t insert_count);

// "%s\t\t%s\t\t%s\t\t%s\n": element kind and the build, scan and insert rates.
std::string CollectionRowLine(const char* element, const std::string& build,
                              const std::string& scan, const std::string& insert);

// "Testing Blob: \t\tbuild %d MB\t\t\tscan %d MB\n" with blob_size / 1000000
// (truncated) twice.
std::string BlobHeaderLine(uint64_t blob_size);

// "\t\t\t%s\t\t%s\n\n" with the build and read rates.
std::string BlobRowLine(const std::string& build, const std::string& read);

}  // namespace tarn::valuebench
