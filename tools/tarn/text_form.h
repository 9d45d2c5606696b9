// The text of values that `tarn show` and `tarn diff` print: the library's
// human-readable form (human_readable.h), with two changes for people at a
// terminal. A collection longer than the entry limit prints its first
// entries and then a line "... N more"; a blob prints its size and hash
// instead of its bytes ("Blob 21 MB (20,971,520 bytes) sha1-..."). The
// one-line form ({"a": 1, "b": [1, 2]}) is for diff lines.
//
// Rendering reads the chunks of the collections it prints (and raises the
// failures of reading them). Any thread may call these functions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tarn/value/type.h"
#include "tarn/value/value.h"

namespace tarn::cli {

struct TextOptions {
  // The most entries printed of each collection; 0 prints all.
  uint64_t max_entries = 20;
  // Everything on one line, entries separated by ", ".
  bool one_line = false;
};

// The text of v.
std::string TextForm(const Value& v, const TextOptions& options);

// Writes the text of v to out as it goes, so that printing a large value
// whole holds only a small buffer. Raises an IoError when out fails.
void WriteTextForm(const Value& v, const TextOptions& options, std::FILE* out);

// A type in one line ("Map<String, Number>", "struct P { a: Number, }").
std::string OneLineType(const Type* t);
// The size of v: "N items" for a collection, "N bytes" for a blob, empty
// for any other value.
std::string SizeText(const Value& v);

}  // namespace tarn::cli
