// The difference of two values as `tarn diff` and `tarn log --diff` print
// it, one line a change, each line starting with its kind:
//
//   + PATH: VALUE          an entry (map key, struct field) only in the second
//   - PATH: VALUE          an entry only in the first
//   ~ PATH: OLD -> NEW     an entry in both whose values differ
//   + PATH{ELEM}           a set element only in the second (- only in the first)
//   @ PATH[AT]: -R +A      a list splice: R items of the first removed at AT,
//                          A items of the second inserted; then one "- "
//                          line per removed and one "+ " line per added item
//
// PATH leads from the compared value to the change: [KEY] for a map key (in
// the key's one-line text), .FIELD for a struct field, [I] for a list index;
// at the top the path is empty ("~ 1 -> 2"). Where both old and new are maps,
// sets, lists or structs of the same name, their difference is printed
// instead of "~", with the longer path. Values are in the one-line text form
// (text_form.h). Map, set and list differences come from the library's
// diffs, which read only the chunks that differ.
//
// Any thread may call these functions.
#pragma once

#include <cstdio>
#include <string>

#include "tarn/value/value.h"

namespace tarn::cli {

// Writes the lines of the difference from `from` to `to` into out, each
// after prefix; returns whether the values differ. Raises the failures of
// reading the values' chunks, and an IoError when out fails.
bool WriteDiff(const Value& from, const Value& to, std::FILE* out, const std::string& prefix = "");

// The same lines as one text, for tests.
std::string DiffText(const Value& from, const Value& to);

}  // namespace tarn::cli
