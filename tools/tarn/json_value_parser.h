// JsonValueParser: one JSON value whose whole text is in memory, parsed with
// simdjson's on-demand parser and built as a value in memory, by the mapping
// of json_import.h. Each parser is used by one thread at a time; parsers on
// several threads may run at once (the values they build are independent).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "simdjson.h"
#include "tarn/value/value.h"
#include "tools/tarn/json_path.h"

namespace tarn::cli {

class JsonValueParser {
 public:
  // structs: objects whose keys are all field names become structs.
  explicit JsonValueParser(bool structs) : structs_(structs) {}
  JsonValueParser(const JsonValueParser&) = delete;
  JsonValueParser& operator=(const JsonValueParser&) = delete;

  // The value of text, which stands at path and byte offset of file. Raises
  // an InvalidArgumentError (JsonFailureText) for text that is not one JSON
  // value, for null, and for numbers beyond the double range.
  Value Parse(std::string_view text, const JsonPath* path, uint64_t offset,
              const std::string& file);

 private:
  Value Convert(simdjson::ondemand::value v, const JsonPath* path);
  Value MakeObject(std::vector<std::pair<std::string, Value>> entries);
  void Check(simdjson::error_code e, const JsonPath* path);
  [[noreturn]] void Fail(const JsonPath* path, const std::string& what);

  const bool structs_;
  simdjson::ondemand::parser parser_;
  std::vector<char> scratch_;
  // Of the value being parsed, for messages.
  uint64_t offset_ = 0;
  const std::string* file_ = nullptr;
};

}  // namespace tarn::cli
