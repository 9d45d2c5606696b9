// Text helpers of messages: Quote renders text in double quotes with
// escapes (what messages print for "%q"), BaseName the last part of a path.
// Formatting itself is absl::StrFormat's. All functions are thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tarn {

// Returns s in double quotes, with backslash escapes for quotes, backslashes
// and control characters, and \x escapes for bytes that are not valid UTF-8.
std::string Quote(std::string_view s);

// Returns the base name of a path ("a/b/c.cc" gives "c.cc").
std::string_view BaseName(std::string_view path);

}  // namespace tarn
