#include "tarn/disk/disk_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "absl/strings/str_format.h"
#include "rocksdb/cache.h"
#include "rocksdb/convenience.h"
#include "rocksdb/db.h"
#include "rocksdb/env.h"
#include "rocksdb/filter_policy.h"
#include "rocksdb/iterator.h"
#include "rocksdb/metadata.h"
#include "rocksdb/options.h"
#include "rocksdb/sst_file_writer.h"
#include "rocksdb/statistics.h"
#include "rocksdb/table.h"
#include "rocksdb/write_batch.h"
#include "tarn/base/assertions.h"
#include "tarn/base/error.h"
#include "tarn/disk/internal/directory_lock.h"
#include "tarn/util/sync/parallel_for.h"
#include "tarn/util/sync/task_pool.h"
#include "tarn/util/sync/wait_group.h"

namespace tarn {

namespace fs = std::filesystem;

namespace {

constexpr int kBloomBitsPerKey = 10;
constexpr size_t kBlockBytes = 16 * 1024;
constexpr size_t kMemtableBytes = size_t{64} << 20;
// The log files a closing store lets stand; see Close.
constexpr size_t kMaxIdleLogs = 4;
// GetMany of many keys reads them in up to kMaxReadParts runs of at least
// kKeysPerReadPart keys at once, on pool threads: block reads, their
// decompression and the re-hashing of the chunks then overlap.
constexpr size_t kMaxReadParts = 8;
constexpr size_t kKeysPerReadPart = 16;
// Held chunks are ingested in up to kMaxIngestFiles table files of at least
// kIngestFileBytes each, written at once on pool threads.
constexpr size_t kMaxIngestFiles = 8;
constexpr size_t kIngestFileBytes = size_t{4} << 20;
// The names of the table files being written for ingestion: a process that
// ends while it writes them leaves them, and the next open removes them.
constexpr std::string_view kIngestPrefix = "ingest-";
constexpr std::string_view kIngestSuffix = ".tmp";

bool IsIngestFile(const std::string& name) {
  return name.starts_with(kIngestPrefix) && name.ends_with(kIngestSuffix);
}

// fn(0), ..., fn(parts - 1) at once, fn(0) on this thread and the others on
// pool threads, which end before it returns. The first failure is rethrown
// once every part has ended.
void RunParts(size_t parts, const std::function<void(size_t)>& fn) {
  std::vector<std::exception_ptr> failures(parts);
  auto run = [&](size_t p) {
    try {
      fn(p);
    } catch (...) {
      failures[p] = std::current_exception();
    }
  };
  WaitGroup done;
  done.Add(static_cast<int64_t>(parts - 1));
  for (size_t p = 1; p < parts; ++p) {
    StartTask([&run, &done, p] {
      run(p);
      done.Done();
    });
  }
  run(0);
  done.Wait();
  for (const std::exception_ptr& f : failures) {
    if (f) std::rethrow_exception(f);
  }
}

// Makes the entries of dir durable. Raises an IoError when it cannot.
void SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    const int err = errno;
    if (fd >= 0) close(fd);
    throw IoError(absl::StrFormat("%s: cannot sync the directory: %s", dir, strerror(err)));
  }
  close(fd);
}

rocksdb::Slice KeyOf(const Hash& h) {
  return rocksdb::Slice(reinterpret_cast<const char*>(h.data()), kDigestSize);
}

rocksdb::Slice SliceOf(std::string_view s) { return rocksdb::Slice(s.data(), s.size()); }

// The failure of a RocksDB status, its text after what (which names the
// directory, and the chunk when there is one).
[[noreturn]] void Raise(const rocksdb::Status& s, const std::string& what) {
  const std::string text = absl::StrFormat("%s: %s", what, s.ToString());
  if (s.IsCorruption()) throw CorruptDataError(text);
  if (s.IsInvalidArgument() || s.IsNotSupported()) throw InvalidArgumentError(text);
  throw IoError(text);
}

// The logger of the probe, which must write nothing (RocksDB's own would
// make a LOG file in a directory that may not be ours).
class SilentLogger final : public rocksdb::Logger {
 public:
  using rocksdb::Logger::Logv;
  void Logv(const char*, va_list) override {}
};

bool Supported(rocksdb::CompressionType t) {
  std::vector<rocksdb::CompressionType> all = rocksdb::GetSupportedCompressions();
  return std::find(all.begin(), all.end(), t) != all.end();
}

rocksdb::Options StoreOptions(std::shared_ptr<rocksdb::Cache> cache,
                              std::shared_ptr<rocksdb::Statistics> statistics) {
  rocksdb::Options opt;
  opt.create_if_missing = false;
  opt.error_if_exists = false;
  opt.paranoid_checks = true;
  opt.wal_recovery_mode = rocksdb::WALRecoveryMode::kTolerateCorruptedTailRecords;
  opt.max_open_files = -1;  // every table open: its index and filter in memory
  opt.write_buffer_size = kMemtableBytes;
  opt.max_write_buffer_number = 4;
  opt.max_background_jobs = 4;
  opt.level_compaction_dynamic_level_bytes = true;
  opt.bytes_per_sync = 1 << 20;
  // The log is written back as it grows, so the sync of UpdateRoot after a
  // bulk ingest has little left to write.
  opt.wal_bytes_per_sync = 1 << 20;
  opt.keep_log_file_num = 4;
  opt.max_log_file_size = 4 << 20;
  opt.compression =
      Supported(rocksdb::kLZ4Compression) ? rocksdb::kLZ4Compression : rocksdb::kSnappyCompression;
  if (Supported(rocksdb::kZSTD)) opt.bottommost_compression = rocksdb::kZSTD;
  opt.statistics = std::move(statistics);

  rocksdb::BlockBasedTableOptions table;
  table.block_size = kBlockBytes;
  // A hash index inside each data block, for point lookups without a
  // binary search there.
  table.data_block_index_type = rocksdb::BlockBasedTableOptions::kDataBlockBinaryAndHash;
  // A restart point at every key: hashes share no prefixes worth
  // compressing, and the hash index then names a point lookup's entry
  // rather than a run of entries to parse through.
  table.block_restart_interval = 1;
  table.block_cache = std::move(cache);
  table.filter_policy.reset(rocksdb::NewBloomFilterPolicy(kBloomBitsPerKey));
  table.whole_key_filtering = true;
  table.cache_index_and_filter_blocks = false;
  table.checksum = rocksdb::kXXH3;
  table.format_version = 5;
  opt.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
  return opt;
}

// Asks the operating system to read the store's tables into its page cache,
// in the background, when they come to at most kPrefetchTableBytes: a scan
// of a store just opened then finds its blocks in memory instead of
// waiting for one random read of the disk each (chunks are keyed by hash,
// so the blocks of one value lie all over the files). Larger stores are
// left to be read as asked.
constexpr uint64_t kPrefetchTableBytes = uint64_t{256} << 20;

void PrefetchTables(rocksdb::DB& db) {
  std::vector<rocksdb::LiveFileMetaData> files;
  db.GetLiveFilesMetaData(&files);
  uint64_t total = 0;
  for (const rocksdb::LiveFileMetaData& f : files) total += f.size;
  if (total > kPrefetchTableBytes) return;
  for (const rocksdb::LiveFileMetaData& f : files) {
    const std::string path = f.directory + "/" + f.relative_filename;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // only a hint: a table that cannot be opened is met by its reads
    posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    close(fd);
  }
}

enum class DirState { kFresh, kDatabase };

// Whether every entry of dir is a file that making a store writes before
// the database's CURRENT file names it: the lock, the identity, the info
// logs, a first manifest, options and temporary files (the write-ahead log
// comes only after CURRENT).
// A process killed while making the store leaves only these; such a
// directory holds no data and is made again.
bool OnlyLeftoversOfACreation(const std::string& dir) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (!e.is_regular_file(ec)) return false;
    const std::string name = e.path().filename().string();
    const bool leftover = name == "LOCK" || name == "IDENTITY" || name == "LOG" ||
                          name.starts_with("LOG.old.") || name.starts_with("MANIFEST-") ||
                          name.starts_with("OPTIONS-") || name.ends_with(".dbtmp");
    if (!leftover) return false;
  }
  return !ec;
}

// What the directory holds, without changing it; makes it when it is
// missing and may be made.
DirState Inspect(const std::string& dir, const DiskStoreOptions& o) {
  std::error_code ec;
  fs::file_status st = fs::status(dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw IoError(absl::StrFormat("%s: %s", dir, ec.message()));
  }
  if (!fs::exists(st)) {
    if (!o.create_if_missing) {
      throw InvalidArgumentError(
          absl::StrFormat("%s is not a chunk store: it does not exist", dir));
    }
    fs::create_directories(dir, ec);
    if (ec) throw IoError(absl::StrFormat("%s: cannot make the directory: %s", dir, ec.message()));
    // The new directory's name is made durable in its parent.
    const std::string parent = fs::path(dir).parent_path().string();
    int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
    return DirState::kFresh;
  }
  if (!fs::is_directory(st)) {
    throw InvalidArgumentError(absl::StrFormat("%s is not a chunk store: not a directory", dir));
  }
  if (fs::exists(fs::path(dir) / "CURRENT", ec)) return DirState::kDatabase;
  fs::directory_iterator it(dir, ec);
  if (ec) throw IoError(absl::StrFormat("%s: cannot list: %s", dir, ec.message()));
  if (it == fs::directory_iterator() || OnlyLeftoversOfACreation(dir)) {
    if (!o.create_if_missing) {
      throw InvalidArgumentError(absl::StrFormat("%s is not a chunk store: it is empty", dir));
    }
    return DirState::kFresh;
  }
  throw InvalidArgumentError(
      absl::StrFormat("%s is not a chunk store: it holds other files and no database", dir));
}

// The root the database holds: the empty hash when it has none. Raises a
// CorruptDataError when the root key is malformed or names a chunk that is
// not there.
Hash ReadRoot(rocksdb::DB& db, const std::string& dir) {
  std::string stored;
  rocksdb::Status s = db.Get(rocksdb::ReadOptions(), SliceOf(DiskStore::kRootKey), &stored);
  if (s.IsNotFound()) return Hash();
  if (!s.ok()) Raise(s, absl::StrFormat("%s: reading the root", dir));
  if (stored.size() != kDigestSize) {
    throw CorruptDataError(absl::StrFormat("%s: the root key holds %d bytes, not %d", dir,
                                           stored.size(), kDigestSize));
  }
  const Hash root = Hash::FromDigest(reinterpret_cast<const uint8_t*>(stored.data()));
  if (root.IsEmpty()) return root;
  rocksdb::PinnableSlice chunk;
  s = db.Get(rocksdb::ReadOptions(), db.DefaultColumnFamily(), KeyOf(root), &chunk);
  if (s.IsNotFound()) {
    throw CorruptDataError(
        absl::StrFormat("%s: the root %s is not in the store", dir, root.ToString()));
  }
  if (!s.ok()) Raise(s, absl::StrFormat("%s: reading the root chunk %s", dir, root.ToString()));
  return root;
}

// Checks the database in dir through a read-only open, which changes no
// file: its version key, and its root. Returns true when it is a store of
// this version, false when it is an empty database (made by a store that
// did not live to write its version). Raises for anything else.
bool ProbeStore(const std::string& dir) {
  std::vector<std::string> families;
  rocksdb::Status s = rocksdb::DB::ListColumnFamilies(rocksdb::DBOptions(), dir, &families);
  if (!s.ok()) Raise(s, dir);
  if (families.size() != 1) {
    throw InvalidArgumentError(absl::StrFormat(
        "%s is not a chunk store: a database of %d column families", dir, families.size()));
  }
  rocksdb::Options opt;
  opt.info_log = std::make_shared<SilentLogger>();
  opt.max_open_files = 16;
  opt.paranoid_checks = true;
  rocksdb::DB* raw = nullptr;
  s = rocksdb::DB::OpenForReadOnly(opt, dir, &raw);
  if (!s.ok()) {
    if (s.IsInvalidArgument() || s.IsNotSupported()) {
      throw InvalidArgumentError(absl::StrFormat("%s is not a chunk store: %s", dir, s.ToString()));
    }
    Raise(s, dir);
  }
  std::unique_ptr<rocksdb::DB> db(raw);
  std::string version;
  s = db->Get(rocksdb::ReadOptions(), SliceOf(DiskStore::kVersionKey), &version);
  if (s.IsNotFound()) {
    std::unique_ptr<rocksdb::Iterator> it(db->NewIterator(rocksdb::ReadOptions()));
    it->SeekToFirst();
    if (!it->status().ok()) Raise(it->status(), dir);
    if (!it->Valid()) return false;
    throw InvalidArgumentError(absl::StrFormat(
        "%s is not a chunk store: a database without the key \"%s\"", dir, DiskStore::kVersionKey));
  }
  if (!s.ok()) Raise(s, absl::StrFormat("%s: reading the version", dir));
  if (version != kTarnVersion) {
    throw VersionMismatchError(absl::StrFormat(
        "%s holds data of version %s; this build reads version %s", dir, version, kTarnVersion));
  }
  ReadRoot(*db, dir);
  return true;
}

}  // namespace

DiskStore::DiskStore(Token, std::string path, std::unique_ptr<internal::DirectoryLock> lock,
                     std::unique_ptr<rocksdb::DB> db, std::shared_ptr<rocksdb::Cache> cache,
                     std::shared_ptr<rocksdb::Statistics> statistics, const Hash& root,
                     const DiskStoreOptions& options)
    : path_(std::move(path)),
      verify_reads_(options.verify_reads),
      held_bytes_(options.held_bytes),
      ingest_bytes_(options.ingest_bytes),
      cache_(std::move(cache)),
      statistics_(std::move(statistics)),
      db_(std::move(db)),
      lock_(std::move(lock)),
      root_(root) {}

DiskStore::~DiskStore() {
  try {
    Close();
  } catch (const Error&) {
    // Dropped, as the header says.
  }
}

void DiskStore::CheckOpen() {
  if (db_ == nullptr) {
    throw InvariantError(absl::StrFormat("disk store %s is closed", path_));
  }
}

Chunk DiskStore::Checked(const Hash& h, Chunk held) {
  if (verify_reads_) {
    const Hash got = Hash::FromData(held.Data());
    if (got != h) {
      throw CorruptDataError(absl::StrFormat("chunk %s in %s: its bytes hash to %s", h.ToString(),
                                             path_, got.ToString()));
    }
  }
  return held;
}

Chunk DiskStore::Checked(const Hash& h, std::shared_ptr<const std::string> data) {
  if (verify_reads_) {
    Hash got = Hash::FromData(*data);
    if (got != h) {
      throw CorruptDataError(absl::StrFormat("chunk %s in %s: its bytes hash to %s", h.ToString(),
                                             path_, got.ToString()));
    }
  }
  return Chunk(h, std::move(data));
}

std::optional<Chunk> DiskStore::Held(const Hash& h) {
  MutexLock p(pending_mu_);
  if (auto it = pending_.find(h); it != pending_.end()) return it->second;
  if (auto it = writing_.find(h); it != writing_.end()) return it->second;
  return std::nullopt;
}

Chunk DiskStore::Get(const Hash& h) {
  auto data = std::make_shared<std::string>();
  rocksdb::Status s;
  {
    ReaderLock l(mu_);
    CheckOpen();
    if (std::optional<Chunk> held = Held(h)) return Checked(h, *std::move(held));
    s = db_->Get(rocksdb::ReadOptions(), KeyOf(h), data.get());
  }
  if (s.IsNotFound()) return kEmptyChunk;
  if (!s.ok()) Raise(s, absl::StrFormat("chunk %s in %s", h.ToString(), path_));
  return Checked(h, std::move(data));
}

void DiskStore::ReadRun(rocksdb::DB* db, std::span<const Hash> hs, Chunk* out) {
  std::vector<rocksdb::Slice> keys;
  keys.reserve(hs.size());
  for (const Hash& h : hs) keys.push_back(KeyOf(h));
  std::vector<rocksdb::PinnableSlice> values(hs.size());
  std::vector<rocksdb::Status> statuses(hs.size());
  db->MultiGet(rocksdb::ReadOptions(), db->DefaultColumnFamily(), keys.size(), keys.data(),
               values.data(), statuses.data());
  for (size_t i = 0; i < hs.size(); ++i) {
    if (statuses[i].IsNotFound()) continue;
    if (!statuses[i].ok()) {
      Raise(statuses[i], absl::StrFormat("chunk %s in %s", hs[i].ToString(), path_));
    }
    out[i] = Checked(hs[i], std::make_shared<std::string>(values[i].data(), values[i].size()));
  }
}

void DiskStore::ReadMany(rocksdb::DB* db, std::span<const Hash> hs, Chunk* out) {
  // Parts of a few dozen keys each take a few hundred microseconds: on a
  // busy machine, waiting for a pool thread would cost more than it saves.
  const size_t parts = std::min({kMaxReadParts, hs.size() / kKeysPerReadPart, ParallelWidth()});
  if (parts <= 1) {
    ReadRun(db, hs, out);
    return;
  }
  RunParts(parts, [&](size_t p) {
    const size_t from = hs.size() * p / parts, to = hs.size() * (p + 1) / parts;
    ReadRun(db, hs.subspan(from, to - from), out + from);
  });
}

std::vector<Chunk> DiskStore::GetMany(std::span<const Hash> hs) {
  std::vector<Chunk> out(hs.size());
  if (hs.empty()) return out;
  ReaderLock l(mu_);
  CheckOpen();
  // Held chunks are taken from memory, the others read; the reads run
  // without taking mu_: this thread's hold keeps the database open until
  // they are done.
  std::vector<size_t> unheld;
  bool any_held = false;
  {
    MutexLock p(pending_mu_);
    if (!pending_.empty() || !writing_.empty()) {
      any_held = true;
      for (size_t i = 0; i < hs.size(); ++i) {
        if (auto it = pending_.find(hs[i]); it != pending_.end()) {
          out[i] = it->second;
        } else if (auto it = writing_.find(hs[i]); it != writing_.end()) {
          out[i] = it->second;
        } else {
          unheld.push_back(i);
        }
      }
    }
  }
  if (any_held) {
    // Checked outside pending_mu_; the unheld ones are still empty.
    for (size_t i = 0; i < hs.size(); ++i) {
      if (!out[i].IsEmpty()) out[i] = Checked(hs[i], std::move(out[i]));
    }
  }
  if (!any_held) {
    ReadMany(db_.get(), hs, out.data());
  } else if (!unheld.empty()) {
    std::vector<Hash> rest;
    rest.reserve(unheld.size());
    for (size_t i : unheld) rest.push_back(hs[i]);
    std::vector<Chunk> got(rest.size());
    ReadMany(db_.get(), rest, got.data());
    for (size_t k = 0; k < unheld.size(); ++k) out[unheld[k]] = std::move(got[k]);
  }
  return out;
}

bool DiskStore::Has(const Hash& h) {
  rocksdb::PinnableSlice value;
  rocksdb::Status s;
  {
    ReaderLock l(mu_);
    CheckOpen();
    if (Held(h)) return true;
    s = db_->Get(rocksdb::ReadOptions(), db_->DefaultColumnFamily(), KeyOf(h), &value);
  }
  if (s.IsNotFound()) return false;
  if (!s.ok()) Raise(s, absl::StrFormat("chunk %s in %s", h.ToString(), path_));
  return true;
}

void DiskStore::Put(const Chunk& c) {
  ReaderLock l(mu_);
  CheckOpen();
  Hold(std::span<const Chunk>(&c, 1));
}

BackpressureError DiskStore::PutMany(const std::vector<Chunk>& chunks) {
  if (chunks.empty()) return BackpressureError();
  ReaderLock l(mu_);
  CheckOpen();
  Hold(chunks);
  return BackpressureError();
}

void DiskStore::Hold(std::span<const Chunk> chunks) {
  bool full = false;
  {
    MutexLock p(pending_mu_);
    for (const Chunk& c : chunks) {
      if (pending_.try_emplace(c.Hash(), c).second) pending_bytes_ += c.Data().size();
    }
    full = pending_bytes_ >= held_bytes_;
  }
  if (full) WritePending(db_.get());
}

void DiskStore::WritePending(rocksdb::DB* db) {
  MutexLock w(write_mu_);
  std::vector<Chunk> chunks;
  size_t bytes = 0;
  {
    MutexLock p(pending_mu_);
    if (pending_.empty()) return;
    writing_ = std::move(pending_);
    pending_.clear();
    bytes = pending_bytes_;
    pending_bytes_ = 0;
    chunks.reserve(writing_.size());
    for (const auto& [h, c] : writing_) chunks.push_back(c);
  }
  try {
    if (bytes >= ingest_bytes_) {
      Ingest(db, chunks, bytes);
    } else {
      rocksdb::WriteBatch batch(bytes + chunks.size() * (kDigestSize + 8) + 64);
      for (const Chunk& c : chunks) {
        rocksdb::Status s = batch.Put(KeyOf(c.Hash()), SliceOf(c.Data()));
        if (!s.ok()) {
          Raise(s, absl::StrFormat("putting chunk %s into %s", c.Hash().ToString(), path_));
        }
      }
      rocksdb::Status s = db->Write(rocksdb::WriteOptions(), &batch);
      if (!s.ok()) Raise(s, absl::StrFormat("putting %d chunks into %s", chunks.size(), path_));
    }
  } catch (...) {
    // Held again, for the next write to try.
    MutexLock p(pending_mu_);
    for (auto& [h, c] : writing_) {
      if (pending_.try_emplace(h, c).second) pending_bytes_ += c.Data().size();
    }
    writing_.clear();
    throw;
  }
  MutexLock p(pending_mu_);
  writing_.clear();
}

void DiskStore::Ingest(rocksdb::DB* db, std::vector<Chunk>& chunks, size_t bytes) {
  std::sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) {
    return std::memcmp(a.Hash().data(), b.Hash().data(), kDigestSize) < 0;
  });
  // No file may be empty: a few large chunks make fewer files.
  const size_t files =
      std::min(std::clamp<size_t>(bytes / kIngestFileBytes, 1, kMaxIngestFiles), chunks.size());
  std::vector<std::string> paths(files);
  for (std::string& p : paths) {
    p = absl::StrFormat("%s/%s%d%s", path_, kIngestPrefix, ++ingest_files_, kIngestSuffix);
  }
  auto remove_files = [&] {
    for (const std::string& p : paths) unlink(p.c_str());
  };
  // The database's own table options (bloom filter, blocks, checksums),
  // and its fast compression: the tables may land in the bottommost level.
  rocksdb::Options opt(db->GetDBOptions(), db->GetOptions());
  opt.bottommost_compression = opt.compression;
  try {
    RunParts(files, [&](size_t f) {
      const size_t from = chunks.size() * f / files, to = chunks.size() * (f + 1) / files;
      rocksdb::SstFileWriter w(rocksdb::EnvOptions(), opt);
      rocksdb::Status s = w.Open(paths[f]);
      for (size_t k = from; s.ok() && k < to; ++k) {
        s = w.Put(KeyOf(chunks[k].Hash()), SliceOf(chunks[k].Data()));
      }
      // Finish syncs the file.
      if (s.ok()) s = w.Finish();
      if (!s.ok()) Raise(s, absl::StrFormat("writing the table %s", paths[f]));
    });
    rocksdb::IngestExternalFileOptions io;
    io.move_files = true;
    io.snapshot_consistency = false;
    io.allow_global_seqno = true;
    io.allow_blocking_flush = true;
    io.write_global_seqno = false;
    io.verify_checksums_before_ingest = false;
    rocksdb::Status s = db->IngestExternalFile(paths, io);
    if (!s.ok()) Raise(s, absl::StrFormat("adding %d chunks to %s", chunks.size(), path_));
  } catch (...) {
    remove_files();
    throw;
  }
  // The tables' new names, and the manifest that lists them, are made
  // durable here rather than trusted to the ingestion.
  remove_files();
  SyncDirectory(path_);
}

Hash DiskStore::Root() {
  ReaderLock l(mu_);
  CheckOpen();
  MutexLock r(root_mu_);
  return root_;
}

bool DiskStore::UpdateRoot(const Hash& current, const Hash& last) {
  ReaderLock l(mu_);
  CheckOpen();
  MutexLock r(root_mu_);
  if (root_ != last) return false;
  WritePending(db_.get());
  // Written even when current == last: the sync is what makes the chunks
  // put before this call durable.
  rocksdb::WriteOptions synced;
  synced.sync = true;
  rocksdb::Status s = db_->Put(synced, SliceOf(kRootKey), KeyOf(current));
  if (!s.ok()) {
    Raise(s, absl::StrFormat("setting the root of %s to %s", path_, current.ToString()));
  }
  root_ = current;
  return true;
}

std::string DiskStore::Version() {
  ReaderLock l(mu_);
  CheckOpen();
  return kTarnVersion;
}

void DiskStore::Close() {
  WriterLock l(mu_);
  if (db_ == nullptr) return;
  std::exception_ptr unwritten;
  try {
    WritePending(db_.get());
  } catch (...) {
    unwritten = std::current_exception();
  }
  rocksdb::FlushOptions flush;
  flush.wait = true;
  // Every open starts a log file, and RocksDB drops the older ones only once
  // a flush has put their records in a table; the flush of an empty memtable
  // does nothing, so a store opened and closed without writes would keep one
  // more empty log each time. Past kMaxIdleLogs of them the version key is
  // written again (its value unchanged), so the flush below has something
  // to write and the logs before it go.
  // (RocksDB's own list of log files leaves the empty ones out.)
  size_t logs = 0;
  std::error_code ec;
  for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
    logs += it->path().extension() == ".log";
  }
  if (logs > kMaxIdleLogs) {
    db_->Put(rocksdb::WriteOptions(), SliceOf(kVersionKey), SliceOf(kTarnVersion));
  }
  rocksdb::Status flushed = db_->Flush(flush);
  rocksdb::Status closed = db_->Close();
  db_.reset();
  lock_.reset();
  if (unwritten) std::rethrow_exception(unwritten);
  if (!flushed.ok()) Raise(flushed, absl::StrFormat("flushing %s", path_));
  if (!closed.ok()) Raise(closed, absl::StrFormat("closing %s", path_));
}

uint64_t DiskStore::EstimatedChunks() {
  ReaderLock l(mu_);
  CheckOpen();
  uint64_t n = 0;
  if (!db_->GetIntProperty("rocksdb.estimate-num-keys", &n)) return 0;
  return n;
}

void DiskStore::ForEachKey(const std::function<void(const Hash&, std::string_view)>& chunk,
                           const std::function<void(std::string_view)>& stray) {
  ReaderLock l(mu_);
  CheckOpen();
  WritePending(db_.get());
  rocksdb::ReadOptions ro;
  ro.fill_cache = false;
  ro.readahead_size = 2 << 20;
  std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(ro));
  std::string last;
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    rocksdb::Slice k = it->key();
    rocksdb::Slice v = it->value();
    std::string_view key(k.data(), k.size());
    if (key.size() == kDigestSize) {
      chunk(Hash::FromDigest(reinterpret_cast<const uint8_t*>(k.data())),
            std::string_view(v.data(), v.size()));
    } else if (key != kVersionKey && key != kRootKey) {
      stray(key);
    }
    last.assign(key);
  }
  if (!it->status().ok()) {
    const std::string after =
        last.size() == kDigestSize
            ? Hash::FromDigest(reinterpret_cast<const uint8_t*>(last.data())).ToString()
            : (last.empty() ? std::string("the start") : absl::StrFormat("\"%s\"", last));
    throw CorruptDataError(absl::StrFormat("%s: reading the keys after %s: %s", path_, after,
                                           it->status().ToString()));
  }
}

DiskStoreStats DiskStore::Stats() {
  DiskStoreStats out;
  if (statistics_ == nullptr) return out;
  const uint64_t hits = statistics_->getTickerCount(rocksdb::BLOCK_CACHE_DATA_HIT);
  const uint64_t misses = statistics_->getTickerCount(rocksdb::BLOCK_CACHE_DATA_MISS);
  out.data_blocks_read = hits + misses;
  out.data_blocks_from_files = misses;
  out.bloom_filter_negatives = statistics_->getTickerCount(rocksdb::BLOOM_FILTER_USEFUL);
  return out;
}

std::shared_ptr<DiskStore> OpenDiskStore(const std::string& path, const DiskStoreOptions& options) {
  std::error_code ec;
  const std::string dir = fs::weakly_canonical(fs::absolute(path, ec), ec).string();
  if (ec) throw IoError(absl::StrFormat("%s: %s", path, ec.message()));

  std::unique_ptr<internal::DirectoryLock> lock = internal::DirectoryLock::Claim(dir);
  bool fresh = Inspect(dir, options) == DirState::kFresh;
  if (!fresh) {
    // Locked before the probe when the lock file is there (it is in every
    // database), so a store in use is reported as such.
    const bool locked = lock->Lock(false);
    fresh = !ProbeStore(dir);
    if (!locked) lock->Lock(true);
  } else {
    lock->Lock(true);
  }

  // Tables a process ended before it could ingest them hold nothing that
  // was acknowledged.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (IsIngestFile(it->path().filename().string())) fs::remove(it->path(), ec);
  }

  auto cache = rocksdb::NewLRUCache(options.block_cache_bytes);
  std::shared_ptr<rocksdb::Statistics> statistics =
      options.statistics ? rocksdb::CreateDBStatistics() : nullptr;
  rocksdb::Options opt = StoreOptions(cache, statistics);
  opt.create_if_missing = fresh;
  if (options.recover_damaged_log) {
    opt.wal_recovery_mode = rocksdb::WALRecoveryMode::kPointInTimeRecovery;
  }
  rocksdb::DB* raw = nullptr;
  rocksdb::Status s = rocksdb::DB::Open(opt, dir, &raw);
  if (!s.ok()) {
    const bool damaged_log = s.IsCorruption() && !options.recover_damaged_log;
    Raise(s, damaged_log ? absl::StrFormat("opening %s (a damaged log can be cut at the damage, "
                                           "losing what follows, with "
                                           "DiskStoreOptions::recover_damaged_log)",
                                           dir)
                         : absl::StrFormat("opening %s", dir));
  }
  std::unique_ptr<rocksdb::DB> db(raw);

  rocksdb::WriteOptions synced;
  synced.sync = true;
  if (fresh) {
    s = db->Put(synced, SliceOf(DiskStore::kVersionKey), SliceOf(kTarnVersion));
    if (!s.ok()) Raise(s, absl::StrFormat("writing the version of %s", dir));
  }

  const Hash root = ReadRoot(*db, dir);
  PrefetchTables(*db);
  return std::make_shared<DiskStore>(DiskStore::Token(), dir, std::move(lock), std::move(db),
                                     std::move(cache), std::move(statistics), root, options);
}

uint64_t DiskBytes(const std::string& path) {
  std::error_code ec;
  uint64_t total = 0;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    if (it->is_regular_file(size_ec)) {
      uintmax_t n = it->file_size(size_ec);
      if (!size_ec) total += n;
    }
  }
  if (ec) throw IoError(absl::StrFormat("%s: cannot list: %s", path, ec.message()));
  return total;
}

}  // namespace tarn
