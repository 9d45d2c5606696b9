// The check of dataset ids, shared by NewDataset and the database, which
// refuses to commit under an id that NewDataset would not make. Internal to
// the db folder. Thread-safe (no state).
#pragma once

#include <string>

namespace tarn::internal {

// The longest dataset id: a name, not a place for data (every commit
// rewrites the datasets map that holds it).
inline constexpr size_t kMaxDatasetIdLength = 1024;

// Raises InvalidArgumentError "Invalid dataset ID: %s" unless id is one or
// more ASCII letters, digits, hyphens, underscores or slashes, at most
// kMaxDatasetIdLength of them. An id that is long or holds other bytes is
// shown shortened and escaped.
void CheckDatasetId(const std::string& id);

}  // namespace tarn::internal
