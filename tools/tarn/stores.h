// Opening the chunk store that a database name on the command line names.
// This is the one place where database names are parsed:
//
//   mem                an in-memory store, new for each open
//   http://HOST:PORT   the store of a `tarn serve` (HttpChunkStore)
//   anything else      a directory holding a disk store (DiskStore)
//
// Any thread may call these functions.
#pragma once

#include <memory>
#include <string>

#include "tarn/chunks/chunk_store.h"

namespace tarn::cli {

struct OpenOptions {
  // Make a missing directory store (a verb that writes); when false a
  // missing directory is an InvalidArgumentError naming it.
  bool create = false;
};

// The store a database name names: "mem" a new in-memory store;
// "http://HOST:PORT" the store a tarn serve there serves;
// "rados:POOL[/NAMESPACE]" the store in NAMESPACE (the default namespace
// when none is given) of POOL on a RADOS cluster, made when the namespace
// holds none, the cluster's configuration file from $CEPH_CONF, or else
// /etc/ceph/ceph.conf, ~/.ceph/ceph.conf or ./ceph.conf
// (docs/rados-store.md); anything else a directory store.
// Raises an InvalidArgumentError naming the name for an empty name, a URL
// that is not http://HOST:PORT, or a directory that is missing (without
// options.create) or not a store; and the failures of opening the store
// (in use by another process, another data version, damaged files).
std::shared_ptr<ChunkStore> OpenStore(const std::string& name, const OpenOptions& options = {});

// Whether name names a directory store (so that the disk store's own
// checks, such as Verify, apply to it).
bool IsDirectoryName(const std::string& name);

}  // namespace tarn::cli
