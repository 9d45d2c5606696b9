// BackpressureError: the hashes of chunks a sink did not accept from a
// PutMany; empty when it took them all. A condition the caller acts on (by
// putting them again later), so it is returned, never raised. Immutable once
// made; cheap to move.
#pragma once

#include <string>
#include <utility>

#include "tarn/hash/hash.h"

namespace tarn {

class BackpressureError final {
 public:
  BackpressureError() = default;
  explicit BackpressureError(std::vector<Hash> hashes) : hashes_(std::move(hashes)) {}

  // "Tried to Put <n> too many Chunks".
  std::string Text() const;
  const std::vector<Hash>& AsHashes() const { return hashes_; }
  // True when no chunk was refused.
  bool IsEmpty() const { return hashes_.empty(); }

 private:
  std::vector<Hash> hashes_;
};

}  // namespace tarn
