// ChunkCacheEntry: what a ValueStore knows about one chunk.
//
//   PresentChunk  the store wrote the chunk itself; knows its value's type.
//   HintedChunk   the chunk is known to exist because the store read it, or
//                 read a parent that refers to it; `hint` names the chunk
//                 whose reading taught that (the chunk itself when it was
//                 read directly).
//   AbsentChunk   the chunk's bytes decoded to no value.
//
// A small immutable value; copy it freely between threads.
#pragma once

#include "tarn/base/assertions.h"
#include "tarn/hash/hash.h"
#include "tarn/value/type.h"
#include "tarn/value/type_ref.h"

namespace tarn {

class ChunkCacheEntry {
 public:
  static ChunkCacheEntry PresentChunk(const Type* t) { return {t, kEmptyHash, true}; }
  static ChunkCacheEntry HintedChunk(const Type* t, const Hash& hint) { return {t, hint, true}; }
  static ChunkCacheEntry AbsentChunk() { return {nullptr, kEmptyHash, false}; }

  // The chunk whose reading made this one known; empty for PresentChunk and
  // AbsentChunk.
  const Hash& Hint() const { return hint_; }
  bool Present() const { return present_; }
  // The type of the chunk's value. Raises for an AbsentChunk.
  const tarn::Type* Type() const {
    if (!present_) Chk.Fail("Not reached. Should never call Type() on an absentChunk.");
    return t_;
  }

 private:
  ChunkCacheEntry(const tarn::Type* t, const Hash& hint, bool present)
      : t_(t), hint_(hint), present_(present) {}

  TypeRef t_;  // counted: the entry outlives the value it was made from
  Hash hint_;
  bool present_;
};

}  // namespace tarn
