// TypeHold: keeps the counted types of one decoded chunk alive for as long
// as any value read from that chunk lives.
//
// The decoder makes one hold for a chunk as soon as a value of a counted
// (not pinned) type appears, and counts each such type once; the node of
// every such value keeps the hold, so every copy of the value, and every
// cursor over it, does too. When the last of them goes the hold releases
// its counts; the cache frees the types at its next collection.
//
// Thread safety: Keep is called by the decoder alone, under the lock of
// the cache the types belong to, before any value over the hold is
// published. The hold may be destroyed on any thread and takes no lock.
#pragma once

#include <cstdint>

#include "absl/container/inlined_vector.h"
#include "tarn/value/type.h"

namespace tarn {

class TypeHold {
 public:
  TypeHold();
  ~TypeHold();
  TypeHold(const TypeHold&) = delete;
  TypeHold& operator=(const TypeHold&) = delete;

  // Whether t is counted, so that a value of it needs a hold to outlive
  // the decoding.
  static bool Needs(const Type* t) { return !t->Pinned(); }
  // Counts t, once for the hold. REQUIRES: Needs(t); the lock of t's cache.
  void Keep(const Type* t);

 private:
  // Never reused, unlike an address: a type marked with it is counted by
  // this hold.
  const uint64_t serial_;
  absl::InlinedVector<const Type*, 4> types_;
};

}  // namespace tarn
