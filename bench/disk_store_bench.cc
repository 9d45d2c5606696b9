// The disk store beside the in-memory store and beside SQLite on a file,
// on the benchmark's rows: for each of the nine collection rows (List, Set,
// Map of numbers, strings, structs) build 100 000 elements and commit them,
// reopen and scan them from a cold cache, and make 2 000 single insertions
// and commit them; then build and commit the 32 MiB blob and read it back.
//
// SQLite (WAL mode, synchronous=NORMAL, each build one transaction) gets
// the same element values as rows: a list as (i INTEGER PRIMARY KEY, value
// columns), a set as its value columns made the primary key of a WITHOUT
// ROWID table, a map as key columns (the primary key) and value columns; a
// number is a REAL column, a string a TEXT column, a struct the three
// columns b INTEGER, num REAL, str TEXT. The blob is one row of one BLOB.
//
// Builds time making the elements, the build and the commit; the store is
// opened before and closed after. Scans time the head lookup and the scan
// of a store just opened (its open is the counter open_ms); "cold" drops
// the files' pages from the operating system's cache first
// (posix_fadvise), the others find them there. The memory store's "reopen"
// is a new database over the same store. The counters disk_bytes and
// disk_per_byte give the size of the files after the build is closed, and
// that over the bytes of the stored chunks (chunk_bytes).
//
// Goals: builds within 2x of the in-memory store and faster than SQLite;
// scans of the reopened store within 2x of the in-memory scans.
//
// Run: tarn_bench --benchmark_filter=Store
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "bench/blob_read.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/blob_build.h"
#include "tarn/collections/blob_reader.h"
#include "tarn/collections/memory_byte_source.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"
#include "tarn/disk/disk_store.h"
#include "tarn/value/struct.h"
#include "tools/valuebench/blob_bytes.h"
#include "tools/valuebench/collection_rows.h"
#include "tools/valuebench/tables.h"
#include "tools/valuebench/values.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kBuildCount = 100000;
constexpr uint64_t kInsertCount = 2000;
constexpr uint64_t kBlobSize = 32 << 20;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A directory of its own, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "tarn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string Sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Drops the pages of every file under path from the operating system's
// cache, after writing them out.
void DropPageCache(const std::string& path) {
  std::vector<fs::path> files;
  if (fs::is_directory(path)) {
    for (const auto& e : fs::recursive_directory_iterator(path)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
  } else if (fs::exists(path)) {
    files.push_back(path);
  }
  for (const fs::path& f : files) {
    int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
}

uint64_t FileBytes(const std::string& path) {
  return fs::is_directory(path) ? DiskBytes(path) : fs::file_size(path);
}

// ---- The library's stores ----

enum class Store { kMemory, kDisk };

// A store of either kind; a disk store lives in dir.
struct OpenStore {
  std::shared_ptr<MemoryStore> memory;
  std::shared_ptr<DiskStore> disk;
  std::shared_ptr<ChunkStore> cs() const {
    return memory ? std::shared_ptr<ChunkStore>(memory) : std::shared_ptr<ChunkStore>(disk);
  }
};

OpenStore Open(Store kind, const std::string& dir) {
  OpenStore s;
  if (kind == Store::kMemory) {
    s.memory = NewMemoryStore();
  } else {
    s.disk = OpenDiskStore(dir);
  }
  return s;
}

uint64_t ChunkBytes(const OpenStore& s) {
  uint64_t n = 0;
  if (s.disk) {
    s.disk->ForEachKey([&](const Hash&, std::string_view b) { n += b.size(); },
                       [](std::string_view) {});
  }
  return n;
}

void CommitOrThrow(Dataset* ds, const Value& v) {
  CommitResult<Dataset> r = ds->Commit(v);
  if (!r.Ok()) throw std::runtime_error(CommitStatusText(r.status));
  *ds = std::move(r.value);
}

void BM_StoreBuild(benchmark::State& state, Store kind, size_t c, size_t e) {
  uint64_t disk_bytes = 0, chunk_bytes = 0;
  for (auto _ : state) {
    ScratchDir dir;
    OpenStore s = Open(kind, dir.Sub("store"));
    Dataset ds = NewDataset(NewDatabase(s.cs()), "test");
    const Clock::time_point start = Clock::now();
    Collection built = valuebench::kBuildFns[c](kBuildCount, valuebench::kValueFns[e]);
    CommitOrThrow(&ds, built);
    state.SetIterationTime(SecondsSince(start));
    if (s.disk) {
      chunk_bytes = ChunkBytes(s);
      s.disk->Close();
      disk_bytes = DiskBytes(dir.Sub("store"));
    }
  }
  if (kind == Store::kDisk) {
    state.counters["chunk_bytes"] = double(chunk_bytes);
    state.counters["disk_bytes"] = double(disk_bytes);
    state.counters["disk_per_byte"] = double(disk_bytes) / double(chunk_bytes);
  }
}

void BM_StoreInserts(benchmark::State& state, Store kind, size_t c, size_t e) {
  for (auto _ : state) {
    ScratchDir dir;
    OpenStore s = Open(kind, dir.Sub("store"));
    Dataset ds = NewDataset(NewDatabase(s.cs()), "test");
    const Clock::time_point start = Clock::now();
    Collection built = valuebench::kBuildIncrFns[c](kInsertCount, valuebench::kValueFns[e]);
    CommitOrThrow(&ds, built);
    state.SetIterationTime(SecondsSince(start));
    if (s.disk) s.disk->Close();
  }
}

// Scans of a store built once: a fresh database over the memory store, or
// the disk store opened anew (after its pages are dropped, when cold).
void BM_StoreScan(benchmark::State& state, Store kind, bool cold, size_t c, size_t e) {
  ScratchDir dir;
  const std::string path = dir.Sub("store");
  OpenStore built = Open(kind, path);
  {
    Dataset ds = NewDataset(NewDatabase(built.cs()), "test");
    CommitOrThrow(&ds, valuebench::kBuildFns[c](kBuildCount, valuebench::kValueFns[e]));
  }
  if (built.disk) built.disk->Close();
  double open_seconds = 0;
  for (auto _ : state) {
    if (cold) DropPageCache(path);
    Clock::time_point start = Clock::now();
    OpenStore s = kind == Store::kMemory ? built : Open(kind, path);
    open_seconds += SecondsSince(start);
    start = Clock::now();
    Dataset ds = NewDataset(NewDatabase(s.cs()), "test");
    valuebench::kReadFns[c](Collection(ds.HeadValue()));
    state.SetIterationTime(SecondsSince(start));
    if (s.disk) s.disk->Close();
  }
  state.counters["open_ms"] = 1e3 * open_seconds / double(state.iterations());
}

const std::vector<uint8_t>& BlobBytes() {
  static const std::vector<uint8_t> bytes = valuebench::MakeBlobBytes(kBlobSize);
  return bytes;
}

void BM_StoreBlobBuild(benchmark::State& state, Store kind) {
  uint64_t disk_bytes = 0, chunk_bytes = 0;
  for (auto _ : state) {
    ScratchDir dir;
    OpenStore s = Open(kind, dir.Sub("store"));
    Dataset ds = NewDataset(NewDatabase(s.cs()), "test");
    std::optional<Blob> blob;
    const Clock::time_point start = Clock::now();
    MemoryByteSource source(BlobBytes().data(), BlobBytes().size());
    blob.emplace(NewBlob(source));
    CommitOrThrow(&ds, *blob);
    state.SetIterationTime(SecondsSince(start));
    blob.reset();
    if (s.disk) {
      chunk_bytes = ChunkBytes(s);
      s.disk->Close();
      disk_bytes = DiskBytes(dir.Sub("store"));
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kBlobSize));
  if (kind == Store::kDisk) {
    state.counters["chunk_bytes"] = double(chunk_bytes);
    state.counters["disk_bytes"] = double(disk_bytes);
    state.counters["disk_per_byte"] = double(disk_bytes) / double(chunk_bytes);
  }
}

void BM_StoreBlobScan(benchmark::State& state, Store kind, bool cold) {
  ScratchDir dir;
  const std::string path = dir.Sub("store");
  OpenStore built = Open(kind, path);
  {
    Dataset ds = NewDataset(NewDatabase(built.cs()), "test");
    MemoryByteSource source(BlobBytes().data(), BlobBytes().size());
    CommitOrThrow(&ds, NewBlob(source));
  }
  if (built.disk) built.disk->Close();
  std::vector<uint8_t> into(BlobBytes().size());
  double open_seconds = 0;
  for (auto _ : state) {
    if (cold) DropPageCache(path);
    Clock::time_point start = Clock::now();
    OpenStore s = kind == Store::kMemory ? built : Open(kind, path);
    open_seconds += SecondsSince(start);
    start = Clock::now();
    Dataset ds = NewDataset(NewDatabase(s.cs()), "test");
    Blob head(ds.HeadValue());
    BlobReader r = head.Reader();
    const size_t n = bench::ReadToEnd(r, into);
    state.SetIterationTime(SecondsSince(start));
    if (n != into.size() || std::memcmp(into.data(), BlobBytes().data(), n) != 0) {
      state.SkipWithError("the blob read back differs");
    }
    if (s.disk) s.disk->Close();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kBlobSize));
  state.counters["open_ms"] = 1e3 * open_seconds / double(state.iterations());
}

// ---- SQLite ----

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error(absl::StrFormat("sqlite: %s: %s", sql, text));
  }
}

sqlite3* OpenSqlite(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, "PRAGMA synchronous=NORMAL");
  return db;
}

// The columns of one element kind, named with a prefix.
std::string Columns(size_t e, const std::string& p, bool typed) {
  auto col = [&](const char* name, const char* type) {
    return p + name + (typed ? std::string(" ") + type : "");
  };
  if (e == 0) return col("v", "REAL");
  if (e == 1) return col("v", "TEXT");
  return col("b", "INTEGER") + ", " + col("num", "REAL") + ", " + col("str", "TEXT");
}
int ColumnCount(size_t e) { return e == 2 ? 3 : 1; }

std::string CreateSql(size_t c, size_t e) {
  if (c == 0) return "CREATE TABLE t(i INTEGER PRIMARY KEY, " + Columns(e, "", true) + ")";
  if (c == 1) {
    return "CREATE TABLE t(" + Columns(e, "", true) + ", PRIMARY KEY(" + Columns(e, "", false) +
           ")) WITHOUT ROWID";
  }
  return "CREATE TABLE t(" + Columns(e, "k", true) + ", " + Columns(e, "v", true) +
         ", PRIMARY KEY(" + Columns(e, "k", false) + ")) WITHOUT ROWID";
}

std::string InsertSql(size_t c, size_t e) {
  int n = (c == 0 ? 1 : 0) + (c == 2 ? 2 : 1) * ColumnCount(e);
  std::string q = "INSERT INTO t VALUES(?";
  for (int i = 1; i < n; ++i) q += ", ?";
  return q + ")";
}

// Binds the columns of element v from index at; returns the next index.
int Bind(sqlite3_stmt* st, int at, size_t e, const Value& v) {
  if (e == 0) {
    sqlite3_bind_double(st, at, Number(v).value());
    return at + 1;
  }
  if (e == 1) {
    std::string_view s = String(v).value();
    sqlite3_bind_text(st, at, s.data(), int(s.size()), SQLITE_TRANSIENT);
    return at + 1;
  }
  Struct s(v);
  sqlite3_bind_int(st, at, Bool(s.Get("bool")).value() ? 1 : 0);
  sqlite3_bind_double(st, at + 1, Number(s.Get("num")).value());
  std::string_view str = String(s.Get("str")).value();
  sqlite3_bind_text(st, at + 2, str.data(), int(str.size()), SQLITE_TRANSIENT);
  return at + 3;
}

void Step(sqlite3* db, sqlite3_stmt* st) {
  if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
  sqlite3_reset(st);
}

// Inserts the rows of count elements (pairs for maps) in one transaction.
void SqliteFill(sqlite3* db, size_t c, size_t e, uint64_t count) {
  valuebench::CreateValueFn make = valuebench::kValueFns[e];
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, InsertSql(c, e).c_str(), -1, &st, nullptr);
  Exec(db, "BEGIN");
  for (uint64_t i = 0; i < count; ++i) {
    int at = 1;
    if (c == 0) sqlite3_bind_int64(st, at++, int64_t(i));
    if (c == 2) {
      at = Bind(st, at, e, make(2 * i));
      Bind(st, at, e, make(2 * i + 1));
    } else {
      Bind(st, at, e, make(i));
    }
    Step(db, st);
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(st);
}

void BM_SqliteBuild(benchmark::State& state, uint64_t count, size_t c, size_t e) {
  uint64_t bytes = 0;
  for (auto _ : state) {
    ScratchDir dir;
    const std::string file = dir.Sub("db.sqlite");
    sqlite3* db = OpenSqlite(file);
    Exec(db, CreateSql(c, e).c_str());
    const Clock::time_point start = Clock::now();
    SqliteFill(db, c, e, count);
    state.SetIterationTime(SecondsSince(start));
    sqlite3_close(db);
    bytes = FileBytes(file);
  }
  state.counters["disk_bytes"] = double(bytes);
}

void BM_SqliteScan(benchmark::State& state, bool cold, size_t c, size_t e) {
  ScratchDir dir;
  const std::string file = dir.Sub("db.sqlite");
  {
    sqlite3* db = OpenSqlite(file);
    Exec(db, CreateSql(c, e).c_str());
    SqliteFill(db, c, e, kBuildCount);
    sqlite3_close(db);
  }
  const int columns = (c == 0 ? 1 : 0) + (c == 2 ? 2 : 1) * ColumnCount(e);
  double open_seconds = 0;
  for (auto _ : state) {
    if (cold) DropPageCache(file);
    Clock::time_point start = Clock::now();
    sqlite3* db = OpenSqlite(file);
    open_seconds += SecondsSince(start);
    start = Clock::now();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &st, nullptr);
    double sum = 0;
    uint64_t rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      for (int k = 0; k < columns; ++k) {
        if (sqlite3_column_type(st, k) == SQLITE_TEXT) {
          const unsigned char* t = sqlite3_column_text(st, k);
          sum += t[sqlite3_column_bytes(st, k) - 1];
        } else {
          sum += sqlite3_column_double(st, k);
        }
      }
    }
    sqlite3_finalize(st);
    state.SetIterationTime(SecondsSince(start));
    benchmark::DoNotOptimize(sum);
    if (rows != kBuildCount) state.SkipWithError("wrong row count");
    sqlite3_close(db);
  }
  state.counters["open_ms"] = 1e3 * open_seconds / double(state.iterations());
}

void BM_SqliteBlobBuild(benchmark::State& state) {
  uint64_t bytes = 0;
  for (auto _ : state) {
    ScratchDir dir;
    const std::string file = dir.Sub("db.sqlite");
    sqlite3* db = OpenSqlite(file);
    Exec(db, "CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB)");
    const Clock::time_point start = Clock::now();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO b VALUES(1, ?)", -1, &st, nullptr);
    Exec(db, "BEGIN");
    sqlite3_bind_blob(st, 1, BlobBytes().data(), int(BlobBytes().size()), SQLITE_STATIC);
    Step(db, st);
    Exec(db, "COMMIT");
    sqlite3_finalize(st);
    state.SetIterationTime(SecondsSince(start));
    sqlite3_close(db);
    bytes = FileBytes(file);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kBlobSize));
  state.counters["disk_bytes"] = double(bytes);
}

void BM_SqliteBlobScan(benchmark::State& state, bool cold) {
  ScratchDir dir;
  const std::string file = dir.Sub("db.sqlite");
  {
    sqlite3* db = OpenSqlite(file);
    Exec(db, "CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB)");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO b VALUES(1, ?)", -1, &st, nullptr);
    sqlite3_bind_blob(st, 1, BlobBytes().data(), int(BlobBytes().size()), SQLITE_STATIC);
    Step(db, st);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  std::vector<uint8_t> into(BlobBytes().size());
  double open_seconds = 0;
  for (auto _ : state) {
    if (cold) DropPageCache(file);
    Clock::time_point start = Clock::now();
    sqlite3* db = OpenSqlite(file);
    open_seconds += SecondsSince(start);
    start = Clock::now();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM b WHERE id = 1", -1, &st, nullptr);
    size_t n = 0;
    if (sqlite3_step(st) == SQLITE_ROW) {
      n = size_t(sqlite3_column_bytes(st, 0));
      std::memcpy(into.data(), sqlite3_column_blob(st, 0), std::min(n, into.size()));
    }
    sqlite3_finalize(st);
    state.SetIterationTime(SecondsSince(start));
    if (n != into.size() || std::memcmp(into.data(), BlobBytes().data(), n) != 0) {
      state.SkipWithError("the blob read back differs");
    }
    sqlite3_close(db);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kBlobSize));
  state.counters["open_ms"] = 1e3 * open_seconds / double(state.iterations());
}

// ---- Registration, row by row so the stores of one row sit together ----

int Register() {
  auto reg = [](const std::string& name, std::function<void(benchmark::State&)> fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.3);
  };
  const char* elements[] = {"numbers", "strings", "structs"};
  for (size_t c = 0; c < valuebench::kCollectionKinds; ++c) {
    for (size_t e = 0; e < valuebench::kElementKinds; ++e) {
      const std::string row =
          absl::StrFormat("Store/%s/%s/", valuebench::kCollectionTypes[c], elements[e]);
      using namespace std::placeholders;
      reg(row + "build/memory", std::bind(BM_StoreBuild, _1, Store::kMemory, c, e));
      reg(row + "build/disk", std::bind(BM_StoreBuild, _1, Store::kDisk, c, e));
      reg(row + "build/sqlite", std::bind(BM_SqliteBuild, _1, kBuildCount, c, e));
      reg(row + "scan/memory", std::bind(BM_StoreScan, _1, Store::kMemory, false, c, e));
      reg(row + "scan/disk", std::bind(BM_StoreScan, _1, Store::kDisk, false, c, e));
      reg(row + "scan/disk-cold", std::bind(BM_StoreScan, _1, Store::kDisk, true, c, e));
      reg(row + "scan/sqlite", std::bind(BM_SqliteScan, _1, false, c, e));
      reg(row + "scan/sqlite-cold", std::bind(BM_SqliteScan, _1, true, c, e));
      reg(row + "inserts/memory", std::bind(BM_StoreInserts, _1, Store::kMemory, c, e));
      reg(row + "inserts/disk", std::bind(BM_StoreInserts, _1, Store::kDisk, c, e));
      reg(row + "inserts/sqlite", std::bind(BM_SqliteBuild, _1, kInsertCount, c, e));
    }
  }
  using namespace std::placeholders;
  reg("Store/Blob/build/memory", std::bind(BM_StoreBlobBuild, _1, Store::kMemory));
  reg("Store/Blob/build/disk", std::bind(BM_StoreBlobBuild, _1, Store::kDisk));
  reg("Store/Blob/build/sqlite", BM_SqliteBlobBuild);
  reg("Store/Blob/scan/memory", std::bind(BM_StoreBlobScan, _1, Store::kMemory, false));
  reg("Store/Blob/scan/disk", std::bind(BM_StoreBlobScan, _1, Store::kDisk, false));
  reg("Store/Blob/scan/disk-cold", std::bind(BM_StoreBlobScan, _1, Store::kDisk, true));
  reg("Store/Blob/scan/sqlite", std::bind(BM_SqliteBlobScan, _1, false));
  reg("Store/Blob/scan/sqlite-cold", std::bind(BM_SqliteBlobScan, _1, true));
  return 0;
}

const int kRegistered = Register();

}  // namespace
}  // namespace tarn
