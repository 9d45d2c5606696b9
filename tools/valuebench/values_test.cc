/*
 * Pins the exact contents of the benchmark elements, since the report's byte counts rest on their
 * sizes. Each maker is checked at small indexes and for equal results on equal input.
 */
#include "tools/valuebench/values.h"

#include <gtest/gtest.h>

#include "tarn/value/struct.h"
#include "tarn/value/type_cache.h"

namespace tarn::valuebench {
namespace {

TEST(ValuebenchValues, MakersArePureFunctionsOfTheIndex) {
  EXPECT_TRUE(CreateNumber(7).Equals(Number(7)));
  // A double cannot hold 2^64 - 1; both sides round to 2^64.
  EXPECT_TRUE(CreateNumber(UINT64_MAX).Equals(Number(18446744073709551615.0)));
  EXPECT_EQ(String(CreateString(42)).value(), "i am a 32 bytes.....          42");
  EXPECT_EQ(String(CreateString(0)).value().size(), 32u);
  EXPECT_EQ(String(CreateString(999999999999ull)).value().size(), 32u);
  // 10^12 has 13 digits, one more than the padded column, giving 20 + 13 = 33 bytes.
  EXPECT_EQ(String(CreateString(1000000000000ull)).value().size(), 33u)
      << "a longer number widens the field";
  EXPECT_TRUE(CreateString(5).Equals(CreateString(5)));
}

TEST(ValuebenchValues, StructsAlternateBoolAndCarryTheIndex) {
  const Type* t = StructType();
  // Compares pointers: equal struct types are one shared object.
  EXPECT_EQ(t, StructType());
  EXPECT_EQ(t,
            MakeStructType("S1", {"bool", "num", "str"}, {BoolType(), NumberType(), StringType()}));
  for (uint64_t i : {0, 1, 2, 12345}) {
    Struct s(CreateStruct(i));
    EXPECT_EQ(s.Type(), t);
    EXPECT_EQ(Bool(s.Get("bool")).value(), i % 2 == 0);
    EXPECT_EQ(Number(s.Get("num")).value(), static_cast<double>(i));
    std::string str(String(s.Get("str")).value());
    EXPECT_EQ(str.size(), 55u);
    EXPECT_EQ(str.substr(0, 43), "i am a 55 bytes............................");
    // stoull skips the padding spaces in front of the digits.
    EXPECT_EQ(std::stoull(str.substr(43)), i);
  }
  EXPECT_TRUE(CreateStruct(3).Equals(CreateStruct(3)));
  EXPECT_FALSE(CreateStruct(3).Equals(CreateStruct(4)));
}

}  // namespace
}  // namespace tarn::valuebench
