#include "tools/valuebench/values.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "tarn/value/struct.h"
#include "tarn/value/type_cache.h"

namespace tarn::valuebench {

namespace {

// The String of prefix followed by i right-aligned in 12 columns (wider
// when i needs more digits), as "%12d" formats it. Done by hand on the
// stack: snprintf and a std::string were most of the cost of a benchmark
// string.
String FormatIndex(std::string_view prefix, uint64_t i) {
  char digits[20];
  auto end = std::to_chars(digits, digits + sizeof digits, i).ptr;
  size_t n = static_cast<size_t>(end - digits);
  size_t width = n < 12 ? 12 : n;
  // The prefixes are this file's two templates, of 20 and 43 bytes.
  char out[48 + sizeof digits];
  std::memcpy(out, prefix.data(), prefix.size());
  std::memset(out + prefix.size(), ' ', width - n);
  std::memcpy(out + prefix.size() + width - n, digits, n);
  return String(std::string_view(out, prefix.size() + width));
}

}  // namespace

const Type* StructType() {
  static const Type* const kT =
      MakeStructType("S1", {"bool", "num", "str"}, {BoolType(), NumberType(), StringType()});
  return kT;
}

Value CreateNumber(uint64_t i) { return Number(static_cast<double>(i)); }

Value CreateString(uint64_t i) { return FormatIndex("i am a 32 bytes.....", i); }

Value CreateStruct(uint64_t i) {
  return NewStructWithType(StructType(),
                           {Bool(i % 2 == 0), Number(static_cast<double>(i)),
                            FormatIndex("i am a 55 bytes............................", i)});
}

}  // namespace tarn::valuebench
