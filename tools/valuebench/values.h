// The element values of the benchmark rows: pure functions of an index.
// Any thread may call them; StructType() is made on first use (under the
// static type cache's lock) and shared for the process.
#pragma once

#include <cstdint>

#include "tarn/value/type.h"
#include "tarn/value/value.h"

namespace tarn::valuebench {

// The struct type "S1" with fields "bool" Bool, "num" Number, "str" String.
const Type* StructType();

// The Number i.
Value CreateNumber(uint64_t i);
// The String "i am a 32 bytes.....%12d" of i (32 bytes below 10^12).
Value CreateString(uint64_t i);
// The S1 struct of i: "bool" true for even i, "num" i, "str"
// "i am a 55 bytes............................%12d" of i.
Value CreateStruct(uint64_t i);

}  // namespace tarn::valuebench
