// The human-readable text of values and types, for failure messages and for
// people; nothing parses it.
//
//   numbers   shortest round-trip text, exponent form outside 1e-4 .. 1e+06
//   strings   double-quoted with escapes
//   refs      the target hash, "sha1-..."
//   blobs     hex dump, 16 bytes a line, the size on the first line
//   lists     [ ... ], sets and maps { ... }, one element a line, indented
//             two spaces a level, "  // N items" after the bracket from 4 on
//   structs   Name { field: value, ... }
//   types     List<Number>, Map<String, Bool>, A | B, struct S { f: T, }
//
// Rendering reads the chunks of collections through their trees as it goes
// (and so can raise the failures of their ValueReader); it never changes a
// value. Any thread may call these functions.
#pragma once

#include <cstdint>
#include <string>

#include "tarn/value/type.h"
#include "tarn/value/value.h"

namespace tarn {

// The text of v. Raises "unreachable" for a null value.
std::string HumanReadableText(const Value& v);

// The text of a type, as HumanReadableText renders a type value
// (Type::Describe).
std::string DescribeType(const Type* t);

// The pieces of the layout, for tests.
// The shortest decimal text that reads back as d: plain when the decimal
// exponent is from -4 to 5, else mantissa and "e+XX"/"e-XX"; NaN, +Inf, -Inf.
std::string FormatNumber(double d);
// n with commas between groups of three digits: 1,234,567.
std::string GroupThousands(uint64_t n);
// A byte count in SI units: "9 B", "17 B", "1.2 kB", "1000 kB", "1.0 MB".
std::string HumanBytes(uint64_t n);

}  // namespace tarn
