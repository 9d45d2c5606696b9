/*
 * Words the refusal by its number of hashes, so three give "Tried to Put 3 too many Chunks".
 */
#include "tarn/chunks/backpressure_error.h"

#include "absl/strings/str_format.h"

namespace tarn {

std::string BackpressureError::Text() const {
  return absl::StrFormat("Tried to Put %d too many Chunks", static_cast<int>(hashes_.size()));
}

}  // namespace tarn
