/*
 * Turns a chain of path steps, linked from child to parent, into text read from the root down, and
 * puts that text into failure messages.
 */
#include "tools/tarn/json_path.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "absl/strings/str_cat.h"
#include "tools/tarn/json_text.h"

namespace tarn::cli {

bool IsFieldName(std::string_view s) {
  // s[0] needs a character, so emptiness is tested first. The casts are there because the cctype
  // functions are undefined for negative chars.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

std::string JsonPathText(const JsonPath* p) {
  std::vector<const JsonPath*> steps;
  for (; p != nullptr; p = p->parent) steps.push_back(p);
  std::string out = "$";
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const JsonPath* s = *it;
    // A null key alone marks an index. An empty key is still a key and prints as [""]; key a with
    // index 3 below it prints as $.a[3].
    if (s->key == nullptr) {
      absl::StrAppend(&out, "[", s->index, "]");
    } else if (IsFieldName(*s->key)) {
      absl::StrAppend(&out, ".", *s->key);
    } else {
      absl::StrAppend(&out, "[", JsonQuote(*s->key), "]");
    }
  }
  return out;
}

std::string JsonFailureText(const std::string& file, const JsonPath* path, uint64_t offset,
                            const std::string& what) {
  return absl::StrCat(file, ": ", JsonPathText(path), " (byte ", offset, "): ", what);
}

}  // namespace tarn::cli
