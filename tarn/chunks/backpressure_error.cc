#include "tarn/chunks/backpressure_error.h"

#include "tarn/base/format.h"

namespace tarn::chunks {

std::string BackpressureError::Error() const {
  return d::Sprintf("Tried to Put %d too many Chunks", static_cast<int>(hashes.size()));
}

}  // namespace tarn::chunks
