// Opening the chunk store a database name on the command line names.
#pragma once

#include <memory>
#include <string>

#include "tarn/chunks/chunk_store.h"

namespace tarn::cli {

// "mem": a new in-memory store. Raises an InvalidArgumentError naming the
// name for anything it does not know.
std::shared_ptr<ChunkStore> OpenStore(const std::string& name);

}  // namespace tarn::cli
