#include "tarn/db/internal/dataset_id.h"

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/base/format.h"

namespace tarn::internal {

namespace {

// The full match of kDatasetRe: one or more ASCII letters, digits, hyphens,
// underscores or slashes. Checked by hand, which accepts exactly what the
// pattern accepts without compiling it.
bool MatchesIdRe(const std::string& id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '/';
    if (!ok) return false;
  }
  return true;
}

bool Printable(const std::string& id) {
  for (unsigned char c : id) {
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

}  // namespace

void CheckDatasetId(const std::string& id) {
  if (MatchesIdRe(id) && id.size() <= kMaxDatasetIdLength) return;
  constexpr size_t kShown = 64;
  std::string shown = id;
  if (shown.size() > kShown || !Printable(shown)) {
    shown = Quote(std::string_view(id).substr(0, kShown));
    if (id.size() > kShown) shown += absl::StrFormat("... (%d bytes)", id.size());
  }
  throw InvalidArgumentError(absl::StrFormat("Invalid dataset ID: %s", shown));
}

}  // namespace tarn::internal
