// BackpressureError: the hashes of chunks a sink did not accept from a
// PutMany; empty when it took them all. It is an error value, so a caller may
// hand it on as a ErrorPtr (std::make_shared<BackpressureError>(...)).
// Immutable once made; cheap to move.
#pragma once

#include <string>
#include <utility>

#include "tarn/base/error.h"
#include "tarn/hash/hash.h"

namespace tarn {

class BackpressureError final : public ErrorValue {
 public:
  BackpressureError() = default;
  explicit BackpressureError(HashSlice hashes) : hashes_(std::move(hashes)) {}

  // "Tried to Put <n> too many Chunks".
  std::string Error() const override;
  const HashSlice& AsHashes() const { return hashes_; }
  // True when no chunk was refused.
  bool IsEmpty() const { return hashes_.empty(); }

 private:
  HashSlice hashes_;
};

}  // namespace tarn
