// Writing values as JSON text, for `tarn export`: the inverse of
// json_import.h where JSON can hold the value, and a tagged object where it
// cannot:
//
//   List               array
//   Map, String keys   object, keys in the map's order (sorted)
//   Map, other keys    {"@map": [[KEY, VALUE], ...]}
//   Struct             object of its fields in field order (sorted); the
//                      struct's name is not written
//   Number             the shortest text that reads back as the same double
//                      (1, 0.5, 1e+21); NaN and infinities as
//                      {"@number": "NaN"}, "+Inf", "-Inf"
//   String, Bool       string, true/false
//   Set                {"@set": [ELEMENTS...]} in the set's order
//   Blob               {"@blob": "sha1-...", "size": N}: the bytes stay in
//                      the database (tarn cat DB::sha1-... writes them)
//   Ref                {"@ref": "sha1-..."}
//   Type               {"@type": "<its one-line text>"}
//
// The text is written as it is made, in pieces, with no white space between
// tokens and a newline at the end. Any thread may call it; it reads the
// chunks of the collections it writes.
#pragma once

#include <cstdio>
#include <string>

#include "tarn/value/value.h"

namespace tarn::cli {

// Writes v as JSON to out. Raises an InvalidArgumentError naming the JSON
// path for a string that is not valid UTF-8, an IoError when out fails, and
// the failures of reading v's chunks.
void ExportJson(const Value& v, std::FILE* out);

// The JSON text of v (with its newline), for tests.
std::string JsonText(const Value& v);

}  // namespace tarn::cli
