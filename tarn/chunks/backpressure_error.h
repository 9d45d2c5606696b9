// BackpressureError: the hashes of chunks a sink did not accept from a
// PutMany; empty when it took them all. It is an error value, so a caller may
// hand it on as a d::ErrorPtr (std::make_shared<BackpressureError>(...)).
// Immutable once made; cheap to move.
#pragma once

#include <string>
#include <utility>

#include "tarn/base/error.h"
#include "tarn/hash/hash.h"

namespace tarn::chunks {

class BackpressureError final : public d::ErrorValue {
 public:
  BackpressureError() = default;
  explicit BackpressureError(hash::HashSlice hashes) : hashes(std::move(hashes)) {}

  // "Tried to Put <n> too many Chunks".
  std::string Error() const override;
  const hash::HashSlice& AsHashes() const { return hashes; }
  // True when no chunk was refused.
  bool IsEmpty() const { return hashes.empty(); }

 private:
  hash::HashSlice hashes;
};

}  // namespace tarn::chunks
