// Parsing of URL-encoded forms and queries ("a=1&b=x%20y"): the pairs in
// order, '+' read as a space and %XX as the byte XX. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::internal {

// Raises an InvalidArgumentError for a '%' not followed by two hex digits.
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view text);

// The URL encoding of text for a query or form value: letters, digits and
// "-_.~" as they are, every other byte as %XX.
std::string UrlEncode(std::string_view text);

}  // namespace tarn::internal
