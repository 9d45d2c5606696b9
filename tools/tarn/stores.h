// Opening the chunk store a database name on the command line names.
#pragma once

#include <memory>
#include <string>

#include "tarn/chunks/chunk_store.h"

namespace tarn::cli {

// The store a database name names:
//   "mem"                    a new in-memory store;
//   "rados:POOL[/NAMESPACE]" the store in NAMESPACE (the default namespace
//                            when none is given) of POOL on a RADOS cluster,
//                            made when the namespace holds none; the
//                            cluster's configuration file is $CEPH_CONF, or
//                            else /etc/ceph/ceph.conf, ~/.ceph/ceph.conf or
//                            ./ceph.conf (docs/rados-store.md).
// Raises an InvalidArgumentError naming the name for anything it does not
// know, and the failures of opening the store.
std::shared_ptr<ChunkStore> OpenStore(const std::string& name);

}  // namespace tarn::cli
