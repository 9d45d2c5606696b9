#include "tools/valuebench/report.h"

#include <cinttypes>

#include "tarn/base/format.h"

namespace tarn::valuebench {

std::string rate(int64_t d, uint64_t size) {
  uint64_t ms = d > 0 ? static_cast<uint64_t>(d) / 1000000 : 0;
  // 0/0 would print "nan" and size/0 "inf": neither is a throughput.
  double mbPerSecond = 0.0;
  if (size != 0)
    mbPerSecond = static_cast<double>(size) * 1000.0 / static_cast<double>(d > 0 ? d : 1);
  return Sprintf("%" PRIu64 " ms (%.2f MB/s)", ms, mbPerSecond);
}

std::string collectionHeaderLine(const char* kind, uint64_t buildCount, uint64_t insertCount) {
  return Sprintf("Testing %s: \t\tbuild %" PRIu64 "\t\t\tscan %" PRIu64 "\t\t\tinsert %" PRIu64
                    "\n",
                    kind, buildCount, buildCount, insertCount);
}

std::string collectionRowLine(const char* element, const std::string& build,
                              const std::string& scan, const std::string& insert) {
  return Sprintf("%s\t\t%s\t\t%s\t\t%s\n", element, build, scan, insert);
}

std::string blobHeaderLine(uint64_t blobSize) {
  uint64_t mb = blobSize / 1000000;
  return Sprintf("Testing Blob: \t\tbuild %" PRIu64 " MB\t\t\tscan %" PRIu64 " MB\n", mb, mb);
}

std::string blobRowLine(const std::string& build, const std::string& read) {
  return Sprintf("\t\t\t%s\t\t%s\n\n", build, read);
}

}  // namespace tarn::valuebench
