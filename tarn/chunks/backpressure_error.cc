#include "tarn/chunks/backpressure_error.h"

#include "tarn/base/format.h"

namespace tarn {

std::string BackpressureError::Error() const {
  return Sprintf("Tried to Put %d too many Chunks", static_cast<int>(hashes_.size()));
}

}  // namespace tarn
