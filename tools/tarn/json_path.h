// JsonPath: where a value stands in a JSON document, for failure messages:
// "$", "$[3]", "$.name", "$[\"a b\"]". A path is a chain of steps that live
// on the stacks of the parsing calls; each step points to its parent.
// Plain data: any thread may read a path while its steps live.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::cli {

struct JsonPath {
  const JsonPath* parent;
  const std::string* key;  // null for an array index
  int64_t index;
};

// The text of the path ending at p (null: the document itself, "$").
std::string JsonPathText(const JsonPath* p);

// Whether s is a struct field name: an ASCII letter, then ASCII letters,
// digits and '_'.
bool IsFieldName(std::string_view s);

// "FILE: PATH (byte OFFSET): what", the text of every import failure.
std::string JsonFailureText(const std::string& file, const JsonPath* path, uint64_t offset,
                            const std::string& what);

}  // namespace tarn::cli
