#include "tools/tarn/stores.h"

#include <filesystem>
#include <system_error>

#include "tarn/base/error.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/disk/disk_store.h"
#include "tarn/remote/http_chunk_store.h"

namespace tarn::cli {

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

bool IsDirectoryName(const std::string& name) {
  return !name.empty() && name != "mem" && !StartsWith(name, "http://") &&
         !StartsWith(name, "https://");
}

std::shared_ptr<ChunkStore> OpenStore(const std::string& name, const OpenOptions& options) {
  if (name.empty()) throw InvalidArgumentError("empty database name");
  if (name == "mem") return NewMemoryStore();
  if (StartsWith(name, "http://")) return std::make_shared<HttpChunkStore>(name);
  if (StartsWith(name, "https://")) {
    throw InvalidArgumentError("database " + name + ": only http://HOST:PORT is served");
  }
  std::error_code ec;
  if (!options.create && !std::filesystem::exists(name, ec)) {
    throw InvalidArgumentError("database " + name + " does not exist");
  }
  DiskStoreOptions o;
  o.create_if_missing = options.create;
  return OpenDiskStore(name, o);
}

}  // namespace tarn::cli
