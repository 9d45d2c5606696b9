/*
 * Pins the report's text, the label and size tables, the derived insertion count and the byte
 * pattern of the benchmark blob. Lines are compared as whole strings, tabs and newlines included,
 * so a change of layout fails here even when the numbers are right.
 */
#include "tools/valuebench/report.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tarn/base/error.h"
#include "tools/valuebench/blob_bytes.h"
#include "tools/valuebench/tables.h"

namespace tarn::valuebench {
namespace {

TEST(Report, RateShowsWholeMillisecondsAndMegabytesPerSecond) {
  struct Case {
    int64_t d;
    uint64_t size;
    const char* want;
  };
  // 33554432 bytes in one second are 33.554432 MB/s, shown as 33.55. In the case of 1000 ns the
  // time truncates to 0 ms while the rate still uses the full nanoseconds.
  Case cases[] = {
      {2000000000, 800000, "2000 ms (0.40 MB/s)"},
      {1000000000, 33554432, "1000 ms (33.55 MB/s)"},
      {1999999, 8, "1 ms (0.00 MB/s)"},  // milliseconds truncate
      {1000, 8, "0 ms (8.00 MB/s)"},
      {1500000, 0, "1 ms (0.00 MB/s)"},
      // An empty test: 0 bytes in 0 ns is a throughput of zero, not nan.
      {0, 0, "0 ms (0.00 MB/s)"},
      // Too fast for the clock: counted as one nanosecond, not inf.
      {0, 8, "0 ms (8000.00 MB/s)"},
      {-5, 8, "0 ms (8000.00 MB/s)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rate(c.d, c.size), c.want) << c.d << " " << c.size;
}

TEST(Report, LinesAreByteExact) {
  EXPECT_EQ(CollectionHeaderLine("List", 100000, 2000),
            "Testing List: \t\tbuild 100000\t\t\tscan 100000\t\t\tinsert 2000\n");
  EXPECT_EQ(CollectionHeaderLine("Map", 0, 0),
            "Testing Map: \t\tbuild 0\t\t\tscan 0\t\t\tinsert 0\n");
  EXPECT_EQ(CollectionRowLine("numbers (8 B)", "1 ms (0.80 MB/s)", "2 ms (0.40 MB/s)",
                              "0 ms (0.00 MB/s)"),
            "numbers (8 B)\t\t1 ms (0.80 MB/s)\t\t2 ms (0.40 MB/s)\t\t0 ms (0.00 MB/s)\n");
  // Megabytes here are 10^6 bytes and truncate: 33554432 shows as 33, and 999999 as 0.
  EXPECT_EQ(BlobHeaderLine(33554432), "Testing Blob: \t\tbuild 33 MB\t\t\tscan 33 MB\n");
  EXPECT_EQ(BlobHeaderLine(999999), "Testing Blob: \t\tbuild 0 MB\t\t\tscan 0 MB\n");
  EXPECT_EQ(BlobRowLine("a", "b"), "\t\t\ta\t\tb\n\n");
}

TEST(Report, TablesAndCounts) {
  EXPECT_STREQ(kCollectionTypes[0], "List");
  EXPECT_STREQ(kCollectionTypes[1], "Set");
  EXPECT_STREQ(kCollectionTypes[2], "Map");
  EXPECT_STREQ(kElementTypes[0], "numbers (8 B)");
  EXPECT_STREQ(kElementTypes[1], "strings (32 B)");
  EXPECT_STREQ(kElementTypes[2], "structs (64 B)");
  // These sizes must stay in the order of the labels above and match the byte counts written in
  // them.
  EXPECT_EQ(kElementSizes, (std::array<uint64_t, 3>{8, 32, 64}));
  struct Case {
    uint64_t count, insert;
  };
  // One insertion per 50 elements, rounded down: 49 gives 0, while 50 and 99 both give 1. The
  // largest count checks that the calculation does not overflow.
  for (auto c : {Case{100000, 2000}, Case{0, 0}, Case{49, 0}, Case{50, 1}, Case{99, 1},
                 Case{UINT64_MAX, UINT64_MAX / 50}}) {
    Counts got = CountsFor(c.count);
    EXPECT_EQ(got.build_count, c.count);
    EXPECT_EQ(got.insert_count, c.insert) << c.count;
  }
}

TEST(BlobBytes, BigEndianCountersRoundedUpToEightBytes) {
  EXPECT_TRUE(MakeBlobBytes(0).empty());
  // A single byte is rounded up to one whole counter, and the first counter is 0, hence eight zero
  // bytes.
  EXPECT_EQ(MakeBlobBytes(1), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(MakeBlobBytes(8).size(), 8u);
  // Counters 0, 1, 2 as 8 big-endian bytes each.
  std::vector<uint8_t> want = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2};
  // Two counters cover only 16 bytes, so 17 bytes need a third and the result has 24.
  EXPECT_EQ(MakeBlobBytes(17), want);
  // 70000 counters run past 65535, so the third-lowest byte of a counter comes into use as well.
  std::vector<uint8_t> big = MakeBlobBytes(8 * 70000);
  // Stops the test on a short buffer, where the iterators formed below would lie outside it.
  ASSERT_EQ(big.size(), 8u * 70000);
  // Counter 65793 = 0x010101 at offset 8 * 65793.
  std::vector<uint8_t> at(big.begin() + 8 * 65793, big.begin() + 8 * 65794);
  EXPECT_EQ(at, (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 1, 1}));
}

// Rounding UINT64_MAX up to a multiple of 8 would give 2^64, which does not fit in 64 bits.
TEST(BlobBytes, ImpossibleSizeRaisesNamingIt) {
  try {
    MakeBlobBytes(UINT64_MAX);
    // Reached only when the call returns normally; the catch block checks the message, which must
    // quote the size in full.
    FAIL() << "no failure";
  } catch (const InvalidArgumentError& f) {
    EXPECT_EQ(f.Message(), "blob size 18446744073709551615 is too large");
  }
}

}  // namespace
}  // namespace tarn::valuebench
