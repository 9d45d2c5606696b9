// DiskStore: a ChunkStore that keeps its chunks and its root in a directory,
// on RocksDB, so that a database outlives the process that wrote it and
// survives a crash without losing a commit it acknowledged.
//
// Layout (docs/disk-store.md has the whole argument). One RocksDB database
// per directory, one column family. A chunk is stored under its 20 raw hash
// bytes, its bytes as the value. Two reserved keys, of other lengths so they
// never meet a chunk's: "tarn.version" holds the data format version "2",
// written when the store is made; "tarn.root" holds the 20 bytes of the root
// (absent for a store whose root was never set: the empty hash).
//
// The RocksDB options, and why:
//   - A bloom filter of 10 bits per key (about 1% false positives), held in
//     memory by the table readers beside the index (cache_index_and_filter_
//     blocks off, every table file kept open): Has or Get of an absent chunk
//     is settled by the filters and reads no data block, bar the 1%.
//   - An LRU block cache (DiskStoreOptions::block_cache_bytes) of
//     uncompressed 16 KiB data blocks: a block holds a few chunks, whose
//     neighbours are read with them. Each block has a hash index and a
//     restart point at every key, so a point lookup goes straight to its
//     entry, with no search or scan inside the block.
//   - LZ4 compression of every level and Zstandard for the bottommost, where
//     most of the data ends: chunks of numbers and text compress well, and a
//     block that does not compress is stored as it is. XXH3 block checksums.
//   - A 64 MiB memtable, up to four of them, and four background jobs, so a
//     bulk ingest does not stall on flushes.
//   - The write-ahead log, whose recovery (kTolerateCorruptedTailRecords)
//     drops a last record that a crash cut short and refuses any record that
//     fails its checksum: after a crash the store holds a prefix of the
//     writes made, in order, and damage is reported, not skipped over. The
//     log is written back every MiB, so the sync of a commit after a bulk
//     ingest has little left to write.
//   - On open, tables of up to 256 MiB in all are read into the operating
//     system's page cache in the background: the blocks of one value lie
//     all over the files, and a scan would otherwise wait for a random disk
//     read per block.
//
// Unlike the in-memory store's, Close ends the store: a database's Close
// (which closes its chunk store) ends it for every database over it.
//
// Durability. Put and PutMany keep their chunks in memory, where reads find
// them, until the next UpdateRoot (or until they come to
// DiskStoreOptions::held_bytes) writes them to the database: less than
// DiskStoreOptions::ingest_bytes as one write batch into the log,
// without a sync; more as sorted table files, written and synced on a few
// threads and added to the database whole (RocksDB's ingestion), so a bulk
// build passes through neither the log nor the memtable. UpdateRoot then
// writes the root with a synced write, which makes the log durable up to
// that record: when it returns true, the new root and every chunk put
// before it are on disk. A crash at any moment leaves the store at an
// acknowledged root (or the one whose write was under way), with every
// chunk written before it; chunks put after it may be there or not. Close
// writes what is held and flushes the memtables into synced table files.
//
// Ownership. A directory is held by one process and one open store at a
// time: a second open raises "<dir> is in use by another process" (or "<dir>
// is already open in this process"); the hold ends with Close, or when the
// process ends, however it ends. A directory of another data version, or one
// that is not a store, is refused naming the path, and nothing in it is
// changed.
//
// Reads re-hash every chunk (DiskStoreOptions::verify_reads): a chunk whose
// bytes do not hash to its name raises a CorruptDataError, as do bytes that
// fail RocksDB's checksums; wrong bytes are never returned.
//
// Every operation is safe from any number of threads; UpdateRoot is a true
// compare-and-set among them. Close waits for the operations under way;
// after Close every operation but Close raises. Not copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "tarn/chunks/chunk.h"
#include "tarn/chunks/chunk_store.h"
#include "tarn/hash/hash.h"
#include "tarn/util/sync/mutex.h"

namespace rocksdb {
class Cache;
class DB;
class Statistics;
}  // namespace rocksdb

namespace tarn {

namespace internal {
class DirectoryLock;
}

struct DiskStoreOptions {
  // Make the directory (and its parents) and an empty store in it when there
  // is none; when false, a missing directory is refused.
  bool create_if_missing = true;
  // The block cache, in bytes of uncompressed data blocks.
  size_t block_cache_bytes = size_t{128} << 20;
  // Re-hash every chunk Get and GetMany return, and raise for one whose
  // bytes do not hash to its name.
  bool verify_reads = true;
  // Count RocksDB's tickers for Stats(), at a small cost per operation.
  bool statistics = false;
  // Open a store whose write-ahead log is damaged (a record that fails its
  // checksum, not merely one cut short by a crash) by replaying the log up
  // to the damage and dropping the rest: the store opens at the consistent
  // point before it, without the commits after. Without it such a store is
  // refused with a CorruptDataError.
  bool recover_damaged_log = false;
  // Put and PutMany hold their chunks in memory, where reads find them,
  // until UpdateRoot (or Close) writes them; once they come to this many
  // bytes they are written at once.
  size_t held_bytes = size_t{64} << 20;
  // Held chunks of at least this many bytes are written as table files,
  // several at once, and added to the database whole; fewer go into the
  // log as one write batch.
  size_t ingest_bytes = size_t{4} << 20;
};

// What the files were asked for; zeros unless DiskStoreOptions::statistics.
struct DiskStoreStats {
  // Data blocks looked up by point reads and scans (cache hits and misses).
  uint64_t data_blocks_read = 0;
  // Of those, the ones read from the files.
  uint64_t data_blocks_from_files = 0;
  // Point lookups the bloom filters settled without reading a data block.
  uint64_t bloom_filter_negatives = 0;
};

class DiskStore final : public ChunkStore {
  struct Token {
    explicit Token() = default;
  };

 public:
  // The reserved keys.
  static constexpr std::string_view kVersionKey = "tarn.version";
  static constexpr std::string_view kRootKey = "tarn.root";

  // Use OpenDiskStore.
  DiskStore(Token, std::string path, std::unique_ptr<internal::DirectoryLock> lock,
            std::unique_ptr<rocksdb::DB> db, std::shared_ptr<rocksdb::Cache> cache,
            std::shared_ptr<rocksdb::Statistics> statistics, const Hash& root,
            const DiskStoreOptions& options);
  DiskStore(const DiskStore&) = delete;
  DiskStore& operator=(const DiskStore&) = delete;
  // Closes the store when Close was not called; a failure then is dropped
  // (call Close to hear of it).
  ~DiskStore() override;

  // The stored (or held) chunk, or kEmptyChunk. Raises a CorruptDataError
  // naming the hash and the directory when the bytes fail a checksum or
  // (with verify_reads) do not hash to h, an IoError when the files cannot
  // be read.
  Chunk Get(const Hash& h) override;
  // Get of each: the held ones from memory, the others read together in a
  // RocksDB MultiGet, or for many keys a few of them at once on pool
  // threads (which end before the call returns; as many as ParallelWidth
  // allows), each re-hashed there.
  std::vector<Chunk> GetMany(std::span<const Hash> hs) override;
  bool Has(const Hash& h) override;
  // Stores c under c.Hash() as given; the bytes are not hashed again. Held
  // in memory: UpdateRoot makes it durable.
  void Put(const Chunk& c) override;
  // Put of each; always returns an empty BackpressureError. Raises an
  // IoError when the chunks held come to DiskStoreOptions::held_bytes and
  // their write fails.
  BackpressureError PutMany(const std::vector<Chunk>& chunks) override;

  Hash Root() override;
  // Compare-and-set, new value first; a true result is durable together
  // with every chunk put before the call. Raises an IoError when the write
  // fails (the root is then unchanged in this process).
  bool UpdateRoot(const Hash& current, const Hash& last) override;
  // "2": a store of another version does not open.
  std::string Version() override;
  // Flushes the memtables into synced table files, closes the database and
  // releases the directory. A second Close does nothing. Raises an IoError
  // when the flush or the close fails (the directory is released anyway).
  void Close() override;

  // The directory, as an absolute path.
  const std::string& Path() const { return path_; }

  // Visits every stored chunk in key order with chunk(hash, bytes), and every
  // key that is neither a chunk hash nor a reserved key with stray(key). The
  // bytes are valid only during the call. Writes the held chunks first (an
  // IoError when that fails). Reads around the block cache.
  // Raises a CorruptDataError naming the last key visited when the files fail
  // their checksums part-way, after visiting what came before.
  // REQUIRES: the callbacks call no operation of this store.
  void ForEachKey(const std::function<void(const Hash&, std::string_view)>& chunk,
                  const std::function<void(std::string_view)>& stray);

  // RocksDB's estimate of the number of stored keys (chunks and the
  // reserved keys): quick, and off by some percent after many writes.
  uint64_t EstimatedChunks();

  DiskStoreStats Stats();

 private:
  friend std::shared_ptr<DiskStore> OpenDiskStore(const std::string& path,
                                                  const DiskStoreOptions& options);

  // Raises an InvariantError when the store is closed.
  void CheckOpen() ABSL_SHARED_LOCKS_REQUIRED(mu_);
  // Writes the held chunks to db: see the durability paragraph above.
  // Returns once they are in the database (ingested tables are synced; a
  // write batch is in the log, not synced). REQUIRES: the caller holds mu_.
  void WritePending(rocksdb::DB* db) ABSL_LOCKS_EXCLUDED(write_mu_, pending_mu_);
  // chunks (of bytes in all), sorted and written into table files on a few
  // threads, the files synced and added to db. REQUIRES: write_mu_ held.
  void Ingest(rocksdb::DB* db, std::vector<Chunk>& chunks, size_t bytes)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(write_mu_);
  // Adds chunks to the held ones; writes them out past held_bytes_.
  // REQUIRES: mu_ held.
  void Hold(std::span<const Chunk> chunks) ABSL_SHARED_LOCKS_REQUIRED(mu_);
  // The held chunk h, when there is one.
  std::optional<Chunk> Held(const Hash& h) ABSL_LOCKS_EXCLUDED(pending_mu_);
  // GetMany of hs into out[0 .. hs.size()) from db: one MultiGet, or a few
  // at once on pool threads. REQUIRES: the caller holds mu_ shared.
  void ReadMany(rocksdb::DB* db, std::span<const Hash> hs, Chunk* out);
  // The chunk of the bytes read for h, checked when verify_reads_.
  Chunk Checked(const Hash& h, std::shared_ptr<const std::string> data);
  // The held chunk, checked when verify_reads_.
  Chunk Checked(const Hash& h, Chunk held);
  // One MultiGet of hs into out[0 .. hs.size()), each checked. REQUIRES:
  // the caller holds mu_ shared, so db stays open.
  void ReadRun(rocksdb::DB* db, std::span<const Hash> hs, Chunk* out);

  const std::string path_;
  const bool verify_reads_;
  const size_t held_bytes_;
  const size_t ingest_bytes_;
  std::shared_ptr<rocksdb::Cache> cache_;
  std::shared_ptr<rocksdb::Statistics> statistics_;

  // Shared by every operation, exclusive for Close.
  SharedMutex mu_;
  std::unique_ptr<rocksdb::DB> db_ ABSL_GUARDED_BY(mu_);
  std::unique_ptr<internal::DirectoryLock> lock_ ABSL_GUARDED_BY(mu_);

  // The root as stored; the compare of UpdateRoot and its write happen under
  // root_mu_. Taken after mu_.
  Mutex root_mu_;
  Hash root_ ABSL_GUARDED_BY(root_mu_);

  // One write of held chunks at a time. Taken after root_mu_.
  Mutex write_mu_ ABSL_ACQUIRED_AFTER(root_mu_);
  // The chunks put and not yet written, and those being written (which
  // reads find here until they are in the database). Taken last.
  Mutex pending_mu_ ABSL_ACQUIRED_AFTER(write_mu_);
  absl::flat_hash_map<Hash, Chunk, std::hash<Hash>> pending_ ABSL_GUARDED_BY(pending_mu_);
  size_t pending_bytes_ ABSL_GUARDED_BY(pending_mu_) = 0;
  absl::flat_hash_map<Hash, Chunk, std::hash<Hash>> writing_ ABSL_GUARDED_BY(pending_mu_);
  // Names the table files of ingestion apart.
  uint64_t ingest_files_ ABSL_GUARDED_BY(write_mu_) = 0;
};

// Opens the store in the directory path, making it first when it is missing
// or empty (and options.create_if_missing). Raises, changing nothing in the
// directory:
//   - an IoError "<dir> is in use by another process" when another process
//     holds it, and an InvalidArgumentError "<dir> is already open in this
//     process" when an open store of this process does;
//   - an InvalidArgumentError "<dir> is not a chunk store: ..." for a path
//     that is not a directory, a directory that holds other files, or a
//     RocksDB database without the version key;
//   - a VersionMismatchError "<dir> holds data of version %s; this build
//     reads version 2";
//   - a CorruptDataError naming the directory when its files fail their
//     checks, or the root names a chunk the store does not hold;
//   - an IoError for what the operating system refuses.
std::shared_ptr<DiskStore> OpenDiskStore(const std::string& path, const DiskStoreOptions& options);
inline std::shared_ptr<DiskStore> OpenDiskStore(const std::string& path) {
  return OpenDiskStore(path, DiskStoreOptions());
}

// The bytes of every file in the directory path (what the store costs on
// disk). Raises an IoError when it cannot be listed.
uint64_t DiskBytes(const std::string& path);

}  // namespace tarn
