// ValueStore: reads and writes values as chunks through a BatchStore.
//
// Writing encodes the value (writing its in-memory children first, through
// this same store), names it by the hash of its encoding, checks that every
// ref inside it points to a value this store knows to exist and to have the
// ref's target type, and schedules the chunk. Reading fetches the chunk,
// decodes it (decoded collections load their children through this store)
// and keeps the value in a 32 MiB cache of decoded values, absences
// included. Alongside, a table records what the store knows of each chunk
// (chunk_cache_entry.h); it only grows, and lets writes be validated without
// reading anything back. What a read teaches the table (the value's own
// entry and one for each of its children) is noted in order and taken into
// the table before the table is next used, or once a few tens of thousands
// of entries wait: every lookup sees what it would have seen had each read
// been recorded at once, and a run of reads that is never followed by a use
// of the table does not pay for the table's scattered accesses.
//
// Made only by NewValueStore (always owned by a shared_ptr). Safe for any
// number of threads at once: each lookup or insertion in the table, or each
// batch of them, holds the store's mutex, the value cache has its own lock;
// a read and a write racing on one hash may record their entries in either
// order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "tarn/base/error.h"
#include "tarn/chunks/chunk_store.h"
#include "tarn/hash/hash.h"
#include "tarn/store/batch_store.h"
#include "tarn/store/batch_store_adaptor.h"
#include "tarn/store/chunk_cache_entry.h"
#include "tarn/util/size_cache.h"
#include "tarn/util/sync/mutex.h"
#include "tarn/value/type_ref.h"
#include "tarn/value/value.h"
#include "tarn/value/value_reader_writer.h"

namespace tarn {

class ValueStore final : public ValueReadWriter {
  struct Token {
    explicit Token() = default;
  };

 public:
  // The budget of the decoded-value cache; an entry costs its chunk's length.
  static constexpr uint64_t kValueCacheBytes = 32 * 1024 * 1024;
  // At most this many reads, and this many children of theirs, wait to be
  // taken into the table (2 MiB of notes each).
  static constexpr size_t kMaxPendingReads = 1 << 16;
  static constexpr size_t kMaxPendingChildren = 1 << 16;

  // Use NewValueStore.
  ValueStore(Token, BatchStorePtr bs);
  ValueStore(const ValueStore&) = delete;
  ValueStore& operator=(const ValueStore&) = delete;

  // The value whose hash is h, or null when the batch store has none. An
  // absence is remembered: later reads of h return null without asking the
  // batch store again, unless this store has since learned that h exists
  // (by writing it, or reading a parent of it). Raises the decoder's
  // failures for a malformed chunk.
  Value ReadValue(const Hash& h) override;
  // ReadValue of each hash, with the same results and records, stopping as
  // ValueReader::ReadValues says; each table (the value cache, the chunk
  // store, the chunk table) is taken once for the whole batch, every key's
  // slot asked for ahead of its lookup.
  size_t ReadValues(std::span<const Hash> hs, Value* out) override;

  // Stores v and returns a ref to it (target v's hash, height 1 + the
  // greatest height of v's refs, type Ref of v's type). A value this store
  // already holds costs one encoding and nothing more. Raises, leaving the
  // store usable:
  //   - a Chk failure for a null value;
  //   - "Attempted to write Value containing Ref to non-existent object."
  //     when a ref inside v points to a value this store does not know;
  //   - a wrapped failure "Value to write contains ref %s, which points to a
  //     value of a different type: %s != %s" when the target's type differs
  //     from the ref's target type.
  Ref WriteValue(const Value& v) override;
  // WriteValue of each value, in order, with the same records and failures.
  // Runs of values without refs (such as leaves of numbers or bytes), which
  // need no checking, are stored together: the table and the batch store
  // are each taken once for the run.
  void WriteValues(std::span<const Value> vs) override;

  // Pushes out every scheduled chunk.
  void Flush();
  // Flush, then closes the batch store.
  void Close();
  const BatchStorePtr& batch_store() const { return bs_; }

  // The reader handed to decoded values. It holds the store weakly (values
  // in the store's cache would otherwise keep the store alive for ever), so
  // a value that outlives its store reads its children from the batch store
  // directly, without caching.
  const ValueReaderPtr& Reader() const { return reader_; }
  ValueReaderPtr ChildReader() override { return reader_; }

  // Checks v's refs as WriteValue does, reading targets the store does not
  // know yet. Raises as WriteValue does.
  void EnsureChunksInCache(const Value& v);
  // Checks v's refs against the table only, and returns the hints of their
  // entries. Raises as WriteValue does.
  Hints ChunkHintsFromCache(const Value& v);

  // The table, for the types package (the validating sink). Each call holds
  // the mutex for one lookup or one insertion.
  std::optional<ChunkCacheEntry> Check(const Hash& h);
  void Set(const Hash& h, const ChunkCacheEntry& entry);
  // set, unless the current entry has a non-empty hint.
  void CheckAndSet(const Hash& h, const ChunkCacheEntry& entry);
  // CheckAndSet of each hs[i] with entries[i], under one hold of the mutex.
  // REQUIRES: as many entries as hashes.
  void CheckAndSetMany(std::span<const Hash> hs, std::span<const ChunkCacheEntry> entries);
  // An entry exists for h and it is present.
  bool IsPresent(const Hash& h);

 private:
  friend std::shared_ptr<ValueStore> NewValueStore(BatchStorePtr bs);

  // WriteValue of v, not null, whose refs are `refs`.
  Ref WriteValue(const Value& v, const std::vector<Ref>& refs);
  // WriteValues of values without refs, none null.
  void WriteRefless(std::span<const Value* const> run);
  using ChunkTable = absl::flat_hash_map<Hash, ChunkCacheEntry, std::hash<Hash>>;

  // The table, with every noted read taken in. Every use of the table but
  // noting a read goes through here.
  ChunkTable& TableLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Notes what reading h, whose value is v (null: the chunk decoded to no
  // value) with refs `refs`, teaches the table. Raises, noting nothing,
  // when a ref's type is not a ref type.
  void NoteReadLocked(const Hash& h, const Value& v, const std::vector<Ref>& refs)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Takes the noted reads into the table, in the order they were noted:
  // each child of a read value becomes hinted by that value unless its
  // entry names another parent; then the value's own entry is set as
  // CheckAndSet does.
  void SettleLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // CheckAndSet on the table as it stands.
  void CheckAndSetLocked(const Hash& h, const ChunkCacheEntry& entry)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The reference check of v, whose refs are `refs`; see CheckChunksInCache
  // in the .cc.
  Hints CheckChunksInCache(const Value& v, const std::vector<Ref>& refs, bool read_values);

  // A read noted for the table: the value's type (null when the chunk
  // decoded to no value) and the count of its children, which follow those
  // of the reads before it in pending_children_.
  struct PendingRead {
    Hash h;
    uint32_t children;
    TypeRef t;
  };
  // A child of a noted read: its hash and the target type of its ref.
  struct PendingChild {
    Hash h;
    TypeRef t;
  };
  BatchStorePtr bs_;
  // A flat table: a lookup probes its control bytes and one slot.
  ChunkTable cache_ ABSL_GUARDED_BY(mu_);  // never shrinks
  std::vector<PendingRead> pending_reads_ ABSL_GUARDED_BY(mu_);
  std::vector<PendingChild> pending_children_ ABSL_GUARDED_BY(mu_);
  Mutex mu_;
  SizeCache<Hash, Value> value_cache_{kValueCacheBytes};
  ValueReaderPtr reader_;  // set once by NewValueStore
};

using ValueStorePtr = std::shared_ptr<ValueStore>;

// A new store over bs with an empty table and value cache.
ValueStorePtr NewValueStore(BatchStorePtr bs);

// A new store over a BatchStoreAdaptor of cs.
inline ValueStorePtr NewValueStore(std::shared_ptr<ChunkStore> cs) {
  return NewValueStore(NewBatchStoreAdaptor(std::move(cs)));
}

// The type a ref points to: the element type of its ref type. Raises when
// r's type is not a ref type.
const Type* GetTargetType(const Ref& r);

}  // namespace tarn
