/*
 * Formats the report: Rate turns a duration and a byte count into text, and the row functions set
 * such texts between tabs. Headers and rows are laid out separately, so their columns have to be
 * kept in step by hand.
 */
#include "tools/valuebench/report.h"

#include <cinttypes>

#include "absl/strings/str_format.h"
#include "tarn/base/format.h"

namespace tarn::valuebench {

std::string Rate(int64_t d, uint64_t size) {
  // The sign is tested before the cast, since a negative d would wrap to a huge unsigned value.
  uint64_t ms = d > 0 ? static_cast<uint64_t>(d) / 1000000 : 0;
  // 0/0 would print "nan" and size/0 "inf": neither is a throughput.
  double mb_per_second = 0.0;
  // One byte per nanosecond is 1000 MB/s, hence the factor: 800000 bytes in 2000000000 ns give
  // 0.40.
  if (size != 0)
    mb_per_second = static_cast<double>(size) * 1000.0 / static_cast<double>(d > 0 ? d : 1);
  return absl::StrFormat("%" PRIu64 " ms (%.2f MB/s)", ms, mb_per_second);
}

std::string CollectionHeaderLine(const char* kind, uint64_t build_count, uint64_t insert_count) {
  return absl::StrFormat("Testing %s: \t\tbuild %" PRIu64 "\t\t\tscan %" PRIu64
                         "\t\t\tinsert %" PRIu64 "\n",
                         kind, build_count, build_count, insert_count);
}

std::string CollectionRowLine(const char* element, const std::string& build,
                              const std::string& scan, const std::string& insert) {
  return absl::StrFormat("%s\t\t%s\t\t%s\t\t%s\n", element, build, scan, insert);
}

std::string BlobHeaderLine(uint64_t blob_size) {
  uint64_t mb = blob_size / 1000000;
  return absl::StrFormat("Testing Blob: \t\tbuild %" PRIu64 " MB\t\t\tscan %" PRIu64 " MB\n", mb,
                         mb);
}

std::string BlobRowLine(const std::string& build, const std::string& read) {
  return absl::StrFormat("\t\t\t%s\t\t%s\n\n", build, read);
}

}  // namespace tarn::valuebench
