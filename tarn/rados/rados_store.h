// RadosStore: a ChunkStore whose chunks and root are objects of a RADOS pool
// (a Ceph cluster), so that many processes on many machines share one
// database and it outgrows one machine's disk.
//
// Layout (docs/rados-store.md has the whole argument). A database is one
// RADOS namespace of one pool; one pool holds many. A chunk is the object
// named by its hash's text form ("sha1-" and 40 hex digits), its bytes the
// object's data. One more object, "tarn.root" (a name no hash has), holds
// two extended attributes: "version", the data format version "2", written
// when the store is made and checked on every open, and "root", the text
// form of the root hash (of the empty hash for a new store).
//
// UpdateRoot is one RADOS write operation that compares "root" with the
// expected value and sets it only when they are equal, applied by the OSD
// atomically: of any number of clients on any number of machines racing
// from the same root, exactly one sees true and the others false.
//
// GetMany and HasMany keep up to RadosStoreOptions::max_in_flight
// asynchronous operations in flight for each call, starting the next one
// as soon as any completes, so their throughput is that depth over the
// cluster's latency, not one operation per round trip. Writes of chunks
// go on behind the caller: Put and PutMany return once their writes are
// under way, with at most max_in_flight writes pending across calls (and
// threads), so a stream of small PutMany calls keeps the depth full.
// UpdateRoot first waits until every chunk put before it is stored, so the
// root never names a chunk the cluster lacks; a Get or Has of a chunk whose
// write is pending waits for it too, and Close waits for them all. A write
// that failed is raised by the next PutMany, UpdateRoot, Close, or a Get or
// Has that waits for writes.
//
// Every wait is bounded by RadosStoreOptions::timeout: a cluster that is
// down or unreachable gives an IoError naming the cluster and the pool,
// never a hang. Reads re-hash every chunk: bytes that do not hash to the
// object's name raise a CorruptDataError naming the chunk.
//
// Every operation is safe from any number of threads. Close waits for the
// operations under way; after Close every operation but Close raises an
// InvariantError. Not copyable.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/chunks/chunk.h"
#include "tarn/chunks/chunk_store.h"
#include "tarn/hash/hash.h"
#include "tarn/util/sync/mutex.h"

namespace tarn {

struct RadosStoreOptions {
  // The cluster's configuration file; empty for librados's usual places
  // ($CEPH_CONF, /etc/ceph/ceph.conf, ~/.ceph/ceph.conf, ./ceph.conf).
  std::string conf_path;
  // The client's name in the cluster, without "client.".
  std::string client_id = "admin";
  // The pool, which must exist.
  std::string pool;
  // The RADOS namespace of the database; empty for the pool's default one.
  std::string ns;
  // Make the store's root object when the namespace has none; when false
  // such a namespace is refused.
  bool create_if_missing = true;
  // Bounds connecting, every monitor request and every object operation.
  std::chrono::seconds timeout{10};
  // The asynchronous operations PutMany, GetMany and HasMany keep in flight.
  size_t max_in_flight = 64;
};

namespace internal {
struct RadosHandles;
}

class RadosStore final : public ChunkStore {
  struct Token {
    explicit Token() = default;
  };

 public:
  // The object holding the version and the root, and its two attributes.
  static constexpr std::string_view kRootObject = "tarn.root";
  static constexpr std::string_view kVersionAttr = "version";
  static constexpr std::string_view kRootAttr = "root";

  // Use OpenRadosStore.
  RadosStore(Token, const RadosStoreOptions& options, std::string cluster,
             std::unique_ptr<internal::RadosHandles> handles);
  RadosStore(const RadosStore&) = delete;
  RadosStore& operator=(const RadosStore&) = delete;
  // Closes the store when Close was not called; a failure then is dropped
  // (call Close to hear of it).
  ~RadosStore() override;

  // The stored chunk, or kEmptyChunk for an absent object. Raises a
  // CorruptDataError naming the hash, pool and namespace when the bytes do
  // not hash to h, an IoError naming the cluster and pool when the cluster
  // fails or does not answer in time.
  Chunk Get(const Hash& h) override;
  // Get of each, up to max_in_flight reads at once.
  std::vector<Chunk> GetMany(std::span<const Hash> hs) override;
  bool Has(const Hash& h) override;
  // Has of each, up to max_in_flight at once.
  std::vector<bool> HasMany(std::span<const Hash> hs) override;
  // Stores c under c.Hash() as given (the bytes are not hashed again): the
  // write is under way when it returns.
  void Put(const Chunk& c) override;
  // Put of each in order, waiting for the oldest pending write whenever
  // max_in_flight are pending; always returns an empty BackpressureError.
  // Raises the IoError of a failed write (of this call or an earlier one)
  // after waiting for every write under way.
  BackpressureError PutMany(const std::vector<Chunk>& chunks) override;

  // The root as the cluster holds it now.
  Hash Root() override;
  // Compare-and-set, new value first, in one atomic operation of the
  // cluster, after every pending write is stored; a lost race is false, not
  // an error. Raises the IoError of a failed write, leaving the root as it
  // was.
  bool UpdateRoot(const Hash& current, const Hash& last) override;
  // "2": a store of another version does not open.
  std::string Version() override;
  // Waits for the pending writes and ends the connection; raises the IoError
  // of a failed write (the connection is ended anyway). A second Close does
  // nothing.
  void Close() override;

  // "RADOS cluster <mon host> (<conf>)", as failures name it.
  const std::string& Cluster() const { return cluster_; }
  const std::string& Pool() const { return options_.pool; }
  const std::string& Namespace() const { return options_.ns; }

 private:
  friend std::shared_ptr<RadosStore> OpenRadosStore(const RadosStoreOptions& options);

  // Raises an InvariantError when the store is closed.
  void CheckOpen() ABSL_SHARED_LOCKS_REQUIRED(mu_);
  // The IoError of a failed operation rc (a negative errno) on what.
  [[noreturn]] void Raise(int rc, const std::string& what) const;
  // The chunk of the bytes read for h, checked against h.
  Chunk Checked(const Hash& h, std::string data) const;

  const RadosStoreOptions options_;
  const std::string cluster_;

  // Shared by every operation, exclusive for Close.
  SharedMutex mu_;
  std::unique_ptr<internal::RadosHandles> handles_ ABSL_GUARDED_BY(mu_);
};

// Connects to the cluster of options.conf_path and opens the store in
// options.ns of options.pool, making it when the namespace holds none (and
// options.create_if_missing). Raises:
//   - an InvalidArgumentError for an empty pool name, a max_in_flight of 0,
//     a pool the cluster does not have, or (without create_if_missing) a
//     namespace that holds no store;
//   - a VersionMismatchError "<pool>/<ns> holds data of version %s; this
//     build reads version 2";
//   - an IoError naming the cluster and the pool when the configuration
//     cannot be read or the cluster cannot be reached within the time-out.
std::shared_ptr<RadosStore> OpenRadosStore(const RadosStoreOptions& options);

}  // namespace tarn
