/*
 * Makes number, string and struct values from an index alone, so equal indexes give equal values.
 */
#include "perf/valuebench/values.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "types/struct.h"
#include "types/type_cache.h"

namespace tarn::valuebench {

namespace {

// The template's prefix followed by i right-aligned in 12 columns.
std::string formatIndex(const char* prefixAndFormat, uint64_t i) {
  char buf[96];
  // n excludes the terminator and is the untruncated length, so the text must stay under 96 bytes.
  // Both templates fit even a 20-digit i.
  int n = std::snprintf(buf, sizeof buf, prefixAndFormat, i);
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

const types::Type* structType() {
  // Built on the first call, then shared by every struct.
  static const types::Type* const t = types::MakeStructType(
      "S1", {"bool", "num", "str"}, {types::BoolType(), types::NumberType(), types::StringType()});
  return t;
}

types::Value createNumber(uint64_t i) { return types::Number(static_cast<double>(i)); }

types::Value createString(uint64_t i) {
  // 20 fixed characters plus 12 columns make 32 bytes; an i of 13 or more digits makes it longer.
  return types::String(formatIndex("i am a 32 bytes.....%12" PRIu64, i));
}

types::Value createStruct(uint64_t i) {
  return types::NewStructWithType(
      structType(),
      {types::Bool(i % 2 == 0), types::Number(static_cast<double>(i)),
       types::String(formatIndex("i am a 55 bytes............................%12" PRIu64, i))});
}

}  // namespace tarn::valuebench
