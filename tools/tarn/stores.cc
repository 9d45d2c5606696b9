#include "tools/tarn/stores.h"

#include "tarn/base/error.h"
#include "tarn/chunks/memory_store.h"

namespace tarn::cli {

std::shared_ptr<ChunkStore> OpenStore(const std::string& name) {
  if (name == "mem") return NewMemoryStore();
  throw InvalidArgumentError("unknown database \"" + name + "\": expected mem");
}

}  // namespace tarn::cli
