#include "tools/tarn/stores.h"

#include <string_view>

#include "tarn/base/error.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/rados/rados_store.h"

namespace tarn::cli {

namespace {

constexpr std::string_view kRadosPrefix = "rados:";

std::shared_ptr<ChunkStore> OpenRados(const std::string& name) {
  const std::string rest = name.substr(kRadosPrefix.size());
  const size_t slash = rest.find('/');
  RadosStoreOptions options;
  options.pool = rest.substr(0, slash);
  if (slash != std::string::npos) options.ns = rest.substr(slash + 1);
  if (options.pool.empty() || (slash != std::string::npos && options.ns.empty())) {
    throw InvalidArgumentError("bad database \"" + name + "\": expected rados:POOL[/NAMESPACE]");
  }
  // An empty conf_path lets librados look in its usual places, $CEPH_CONF
  // first.
  return OpenRadosStore(options);
}

}  // namespace

std::shared_ptr<ChunkStore> OpenStore(const std::string& name) {
  if (name == "mem") return NewMemoryStore();
  if (name.starts_with(kRadosPrefix)) return OpenRados(name);
  throw InvalidArgumentError("unknown database \"" + name +
                             "\": expected mem or rados:POOL[/NAMESPACE]");
}

}  // namespace tarn::cli
