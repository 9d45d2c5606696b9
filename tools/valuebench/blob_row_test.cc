#include "tools/valuebench/blob_row.h"

#include <gtest/gtest.h>

namespace tarn::valuebench {
namespace {

// The comparison inside the test raises when the bytes read back differ, so
// running it is the check; sizes cover an empty blob, a size that is not a
// multiple of 8 and a blob of many leaves.
TEST(BlobRow, ReadsBackWhatItCommitsAtEdgeSizes) {
  for (uint64_t size : {uint64_t{0}, uint64_t{13}, uint64_t{300000}}) {
    BlobDurations d = RunBlobTest(size);
    EXPECT_GE(d.build_duration, 0) << size;
    EXPECT_GE(d.read_duration, 0) << size;
  }
}

}  // namespace
}  // namespace tarn::valuebench
