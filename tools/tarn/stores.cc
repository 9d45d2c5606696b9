/*
 * Turns a database name into an open chunk store by testing fixed names and prefixes in turn;
 * whatever matches none is taken as a directory path. The create option affects directories alone.
 * IsDirectoryName repeats the same tests without opening anything, so a new prefix must be added
 * to both functions.
 */
#include "tools/tarn/stores.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "tarn/base/error.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/disk/disk_store.h"
#include "tarn/rados/rados_store.h"
#include "tarn/remote/http_chunk_store.h"

namespace tarn::cli {

namespace {

constexpr std::string_view kRadosPrefix = "rados:";

std::shared_ptr<ChunkStore> OpenRados(const std::string& name) {
  const std::string rest = name.substr(kRadosPrefix.size());
  const size_t slash = rest.find('/');
  RadosStoreOptions options;
  // Only the first slash splits: "rados:p/a/b" gives pool "p" and namespace "a/b". Without a
  // slash, substr takes the whole rest as the pool; "rados:p/" is refused below.
  options.pool = rest.substr(0, slash);
  if (slash != std::string::npos) options.ns = rest.substr(slash + 1);
  if (options.pool.empty() || (slash != std::string::npos && options.ns.empty())) {
    throw InvalidArgumentError("bad database \"" + name + "\": expected rados:POOL[/NAMESPACE]");
  }
  // An empty conf_path lets librados look in its usual places, $CEPH_CONF
  // first.
  return OpenRadosStore(options);
}

bool StartsWith(const std::string& s, std::string_view prefix) { return s.starts_with(prefix); }

}  // namespace

bool IsDirectoryName(const std::string& name) {
  return !name.empty() && name != "mem" && !StartsWith(name, "http://") &&
         !StartsWith(name, "https://") && !StartsWith(name, kRadosPrefix);
}

std::shared_ptr<ChunkStore> OpenStore(const std::string& name, const OpenOptions& options) {
  if (name.empty()) throw InvalidArgumentError("empty database name");
  if (name == "mem") return NewMemoryStore();
  if (StartsWith(name, "http://")) return std::make_shared<HttpChunkStore>(name);
  if (StartsWith(name, kRadosPrefix)) return OpenRados(name);
  // Without this refusal an https URL would fall through and be opened as a directory path.
  if (StartsWith(name, "https://")) {
    throw InvalidArgumentError("database " + name + ": only http://HOST:PORT is served");
  }
  std::error_code ec;
  // With an error_code, exists returns false instead of throwing when the path cannot be examined,
  // so that case raises this error too.
  if (!options.create && !std::filesystem::exists(name, ec)) {
    throw InvalidArgumentError("database " + name + " does not exist");
  }
  DiskStoreOptions o;
  o.create_if_missing = options.create;
  return OpenDiskStore(name, o);
}

}  // namespace tarn::cli
