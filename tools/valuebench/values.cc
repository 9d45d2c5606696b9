#include "tools/valuebench/values.h"

#include <charconv>
#include <string>
#include <string_view>

#include "tarn/value/struct.h"
#include "tarn/value/type_cache.h"

namespace tarn::valuebench {

namespace {

// prefix followed by i right-aligned in 12 columns (wider when i needs
// more digits), as "%12d" formats it. Done by hand: snprintf is a third of
// the cost of making a benchmark string.
std::string FormatIndex(std::string_view prefix, uint64_t i) {
  char digits[20];
  auto end = std::to_chars(digits, digits + sizeof digits, i).ptr;
  size_t n = static_cast<size_t>(end - digits);
  size_t width = n < 12 ? 12 : n;
  std::string out;
  out.reserve(prefix.size() + width);
  out.append(prefix);
  out.append(width - n, ' ');
  out.append(digits, n);
  return out;
}

}  // namespace

const Type* StructType() {
  static const Type* const kT =
      MakeStructType("S1", {"bool", "num", "str"}, {BoolType(), NumberType(), StringType()});
  return kT;
}

Value CreateNumber(uint64_t i) { return Number(static_cast<double>(i)); }

Value CreateString(uint64_t i) { return String(FormatIndex("i am a 32 bytes.....", i)); }

Value CreateStruct(uint64_t i) {
  return NewStructWithType(StructType(),
                           {Bool(i % 2 == 0), Number(static_cast<double>(i)),
                            String(FormatIndex("i am a 55 bytes............................", i))});
}

}  // namespace tarn::valuebench
