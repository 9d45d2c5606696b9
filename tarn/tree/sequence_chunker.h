// SequenceChunker: builds and rebuilds collection trees. One chunker level
// takes the items of one tree level in order and closes a chunk wherever its
// BoundaryChecker says; each closed chunk becomes a node (make_chunk) whose
// MetaTuple is appended to the chunker of the level above, made when first
// needed. Done returns the root.
//
// Building: append every item to an empty chunker, then Done. Editing: make
// the chunker at a cursor on the old tree (it re-reads the items just before
// the cursor so that its state equals that of a build from scratch), Skip
// once per removed item, Append once per new item (removals first), then
// Done, which copies the old items after the edit until the new boundaries
// line up with the old ones and reuses every untouched subtree by its tuple.
//
// A chunker and its parent levels belong to one thread. The chunk functions
// run synchronously on it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tarn/hash/hash.h"
#include "tarn/tree/boundary_checker.h"
#include "tarn/tree/chunk_fn.h"
#include "tarn/tree/sequence.h"
#include "tarn/tree/sequence_cursor.h"
#include "tarn/tree/sequence_item.h"
#include "tarn/value/type.h"
#include "tarn/util/sync/parallel_for.h"
#include "tarn/value/value.h"
#include "tarn/value/value_prefetch.h"

namespace tarn {

class SequenceChunker {
 public:
  // Use NewSequenceChunker / NewEmptySequenceChunker.
  SequenceChunker(CursorPtr cur, MakeChunkFn make_chunk, MakeChunkFn parent_make_chunk,
                  BoundaryCheckerPtr boundary_chk, NewBoundaryCheckerFn new_boundary_checker);
  SequenceChunker(const SequenceChunker&) = delete;
  SequenceChunker& operator=(const SequenceChunker&) = delete;

  // Adds item to the chunk being gathered and closes the chunk when a
  // boundary falls after it. Raises for a null item (a null Value, or an
  // entry with a null key).
  void Append(SequenceItem item);
  // Append for an item whose boundary digest the caller computed: the hash
  // of a list or set element, of a map entry's key. An empty digest means
  // not computed: then as Append. REQUIRES: digest is that of the item.
  void AppendWithDigest(SequenceItem item, const Hash& digest);

  // For batch builds: the nodes of the chunks this level closes are made on
  // several threads, a batch of closed chunks at a time, each thread with a
  // chunk function of its own from new_chunk_fn (a chunk function keeps
  // state for one thread); their tuples then go up to the parent level in
  // order, so the tree is the one the chunker makes without. Does nothing
  // when ParallelWidth() is 1. REQUIRES: no cursor, nothing appended yet.
  void MakeChunksInParallel(std::function<MakeChunkFn()> new_chunk_fn);

  // Drops the old item at the cursor. REQUIRES: made at a cursor.
  void Skip();

  // Finishes the tree and returns its root: the highest node made, with a
  // root of a single child replaced by that child (repeatedly); an empty
  // leaf when nothing was ever gathered. Raises when called twice.
  SequencePtr Done();

  // For tests and tools: the level above (null until needed), the gathered
  // items of this level.
  const SequenceChunker* Parent() const { return parent_.get(); }
  const std::vector<SequenceItem>& Current() const { return current_; }

 private:
  // Brings the chunker to the state a build from scratch had just before
  // the cursor.
  void Prime();
  void SkipParentIfExists();
  void CreateParent();
  void HandleChunkBoundary(bool create_parent_if_nil);
  // Makes the nodes of the pending chunks and appends their tuples to the
  // parent, in order.
  void MakePendingChunks();
  // Copies the old items from the cursor on until the new chunk boundaries
  // coincide with the old ones.
  void FinalizeCursor();

  CursorPtr cur_;
  std::unique_ptr<SequenceChunker> parent_;
  std::vector<SequenceItem> current_;
  SequencePtr last_seq_;
  MakeChunkFn make_chunk_;
  MakeChunkFn parent_make_chunk_;
  BoundaryCheckerPtr boundary_chk_;
  NewBoundaryCheckerFn new_boundary_checker_;
  // Set by MakeChunksInParallel: closed chunks wait in pending_.
  std::function<MakeChunkFn()> new_chunk_fn_;
  std::vector<std::vector<SequenceItem>> pending_;
  bool done_ = false;
};

using SequenceChunkerPtr = std::unique_ptr<SequenceChunker>;

// Appends the items of a batch build to ch in order, hashing key_of(item)
// of a run of items on several threads before the chunker's serial pass
// takes the run: the element hashes, most of a build's work, then cost a
// fraction of their serial time. Items whose keep flag is 0 are left out
// (keep may be null: every item). A null key is not hashed; the chunker
// raises for it in its turn. Items are moved from.
template <class T, class KeyOf>
void AppendHashedInParallel(SequenceChunker* ch, std::vector<T>& items,
                            const std::vector<uint8_t>* keep, KeyOf key_of) {
  // A run small enough that its digests stay in cache until the chunker
  // reads them, large enough that starting the threads is a small part.
  constexpr size_t kRun = 16384;
  constexpr size_t kMinPerThread = 1024;
  std::vector<Hash> digests(std::min(kRun, items.size()));
  for (size_t run = 0; run < items.size(); run += kRun) {
    const size_t n = std::min(kRun, items.size() - run);
    ParallelFor(n, kMinPerThread, [&](size_t begin, size_t end) {
      // Sorted keys that order by hash lie at random in memory: the slots
      // of the keys a little ahead are asked for while one is hashed.
      constexpr size_t kLookAhead = 16;
      for (size_t i = begin; i < end; ++i) {
        if (i + kLookAhead < end) PrefetchNode(key_of(items[run + i + kLookAhead]));
        if (keep != nullptr && !(*keep)[run + i]) continue;
        const Value& k = key_of(items[run + i]);
        digests[i] = k.IsNull() ? Hash() : k.Hash();
      }
    });
    for (size_t i = 0; i < n; ++i) {
      if (keep != nullptr && !(*keep)[run + i]) continue;
      ch->AppendWithDigest(std::move(items[run + i]), digests[i]);
    }
  }
}

// LeafTypeMemo: the collection type of a leaf, for the leaf chunk functions
// of lists, sets and maps. The leaves of one tree nearly always hold the
// same element types, so the memo keeps the last leaf's distinct element
// types (in order of first appearance) and the type made of them: a leaf
// like the last one costs a comparison of a few pointers instead of a
// union and a collection type from the type cache, whose lock every leaf
// would otherwise take. It also tells whether those element types can
// embed no ref, which spares the leaf's AppendChunks its walk over the
// elements (when the leaf is named and when it is stored). Belongs to one
// chunk function; one thread at a time.
class LeafTypeMemo {
 public:
  struct LeafType {
    const Type* t;   // the leaf's collection type
    bool no_chunks;  // no element can embed a ref
  };
  // MakeListType (k = kListKind) or MakeSetType (k = kSetKind) of the union
  // of the values' types. Raises "leaf sequence: null value" for a null
  // value.
  LeafType ListOrSet(TarnKind k, const std::vector<Value>& values);
  // MakeMapType of the union of the key types and that of the value types.
  // Raises "mapLeafSequence: null key or value" for a null key or value.
  LeafType Map(const std::vector<MapEntry>& entries);

 private:
  std::vector<const Type*> keys_, values_;  // the last leaf's distinct types
  std::vector<const Type*> scratch_keys_, scratch_values_;
  TarnKind kind_ = kBoolKind;  // of t_; kBoolKind while empty
  LeafType last_{nullptr, false};
};

// A chunker that builds a new tree from nothing. REQUIRES: every function
// and checker present (checked).
SequenceChunkerPtr NewEmptySequenceChunker(MakeChunkFn make_chunk, MakeChunkFn parent_make_chunk,
                                           BoundaryCheckerPtr boundary_chk,
                                           NewBoundaryCheckerFn new_boundary_checker);

// A chunker that edits the tree under cur at cur's position (null cur: as
// NewEmptySequenceChunker). It primes itself, and makes its parent levels at
// once when the tree has them. REQUIRES: every function and checker present
// (checked).
SequenceChunkerPtr NewSequenceChunker(CursorPtr cur, MakeChunkFn make_chunk,
                                      MakeChunkFn parent_make_chunk,
                                      BoundaryCheckerPtr boundary_chk,
                                      NewBoundaryCheckerFn new_boundary_checker);

}  // namespace tarn
