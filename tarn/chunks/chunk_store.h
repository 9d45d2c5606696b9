// The contracts of chunk storage. A RootTracker holds the one mutable cell of
// a store, the root hash, changed only by compare-and-set. A ChunkSink takes
// chunks. A ChunkStore is both, and also answers Get and Has by hash.
//
// Implementations say which of their operations are safe from several
// threads; the in-memory store (memory_store.h) makes all of them safe.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "tarn/chunks/backpressure_error.h"
#include "tarn/chunks/chunk.h"
#include "tarn/hash/hash.h"

namespace tarn {

// The data format version of this system, which every store reports from
// Version() and every client expects.
inline constexpr char kTarnVersion[] = "2";

class RootTracker {
 public:
  virtual ~RootTracker() = default;
  // The current root; the empty hash for a new store.
  virtual Hash Root() = 0;
  // Compare-and-set, new value first: when the root equals last it becomes
  // current and the result is true; otherwise nothing changes and the result
  // is false. A false result is not an error at this level.
  virtual bool UpdateRoot(const Hash& current, const Hash& last) = 0;
};

class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  // Releases the sink. Raises the store's failure (an IoError, say) when
  // what it holds cannot be made safe.
  virtual void Close() = 0;
  // Stores c under c.Hash(); putting a chunk that is present replaces it with
  // an equal one.
  virtual void Put(const Chunk& c) = 0;
  // Puts each chunk in order; returns the hashes of those not taken (empty
  // when all were taken).
  virtual BackpressureError PutMany(const std::vector<Chunk>& chunks) = 0;
};

class ChunkStore : public ChunkSink, public RootTracker {
 public:
  // The stored chunk with hash h, or kEmptyChunk when there is none.
  virtual Chunk Get(const Hash& h) = 0;
  // The chunks of hs, in order, each as Get gives it. The default asks Get
  // for each; a store may answer them together, for less than the sum.
  virtual std::vector<Chunk> GetMany(std::span<const Hash> hs) {
    std::vector<Chunk> out;
    out.reserve(hs.size());
    for (const Hash& h : hs) out.push_back(Get(h));
    return out;
  }
  // Whether a chunk with hash h is stored. Unlike Get it tells a stored
  // zero-length chunk from an absent one.
  virtual bool Has(const Hash& h) = 0;
  // Whether each hash of hs is stored, in order, each as Has answers it. The
  // default asks Has for each; a store may answer them together.
  virtual std::vector<bool> HasMany(std::span<const Hash> hs) {
    std::vector<bool> out;
    out.reserve(hs.size());
    for (const Hash& h : hs) out.push_back(Has(h));
    return out;
  }
  // The data format version the store holds (kTarnVersion for this system).
  virtual std::string Version() = 0;
};

}  // namespace tarn
