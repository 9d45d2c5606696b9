// The child process of the disk store's process tests (tests only).
//
//   disk_store_child commit-loop DIR SEED
//       Commits to the dataset "crash" of the store in DIR without end, a
//       value of another kind each time (some of them large, which are
//       written as table files rather than into the log), and after
//       each commit that returned kOk writes its hash as one line to
//       standard output. Meant to be killed.
//   disk_store_child write-history DIR
//       Commits the steps of DiskHistory() (disk_history.h), writing
//       "DATASET COMMIT" for each, closes the store, writes "closed".
//   disk_store_child hold DIR
//       Opens the store, writes "open", waits for the end of standard input,
//       closes the store and writes "closed".
//
// Lines go out with one write(2) each, so a kill never splits one.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/collections/blob_build.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/memory_byte_source.h"
#include "tarn/collections/set.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"
#include "tarn/disk/disk_store.h"
#include "tarn/testing/disk_history.h"
#include "tarn/value/struct.h"
#include "tarn/value/type_cache.h"
#include "tools/common/program.h"
#include "tools/valuebench/values.h"

namespace tarn {
namespace {

void Say(const std::string& line) {
  std::string out = line + "\n";
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = write(1, p, left);
    if (n <= 0) throw IoError("disk_store_child: standard output is closed");
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The payload of step i: one kind of value after another, the blobs and
// lists now and then large.
Value Payload(uint64_t i, std::mt19937_64& rng, const DatabasePtr& db) {
  using valuebench::CreateNumber;
  using valuebench::CreateString;
  using valuebench::CreateStruct;
  auto upto = [&rng](uint64_t n) { return std::uniform_int_distribution<uint64_t>(1, n)(rng); };
  switch (i % 8) {
    case 0:
      return Bool(i % 16 == 0);
    case 1:
      return String(std::string(upto(8000), static_cast<char>('a' + i % 26)));
    case 2: {
      std::vector<uint8_t> bytes(upto(i % 3 == 0 ? (1 << 20) : (32 << 10)));
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
      MemoryByteSource source(std::move(bytes));
      return NewBlob(source);
    }
    case 3: {
      std::vector<Value> vs;
      const uint64_t n = upto(i % 5 == 0 ? 20000 : 1000);
      for (uint64_t k = 0; k < n; ++k) vs.push_back(CreateNumber(rng() % 1000000));
      return NewList(std::move(vs));
    }
    case 4: {
      std::vector<Value> vs;
      const uint64_t n = upto(3000), base = rng() % 1000000;
      for (uint64_t k = 0; k < n; ++k) vs.push_back(CreateString(base + k));
      return NewSet(std::move(vs));
    }
    case 5: {
      std::vector<Value> kvs;
      const uint64_t n = upto(2000), base = rng() % 1000000;
      for (uint64_t k = 0; k < n; ++k) {
        kvs.push_back(CreateNumber(base + k));
        kvs.push_back(CreateStruct(base + 2 * k));
      }
      return NewMap(std::move(kvs));
    }
    case 6: {
      // A ref to a value written on its own, beside an inline struct.
      std::vector<Value> vs;
      const uint64_t n = upto(3000);
      for (uint64_t k = 0; k < n; ++k) vs.push_back(CreateString(i + k));
      Ref target = db->WriteValue(NewList(std::move(vs)));
      return NewStructWithType(
          MakeStructType("Pointer", {"at", "note"}, {target.Type(), StringType()}),
          {target, String(absl::StrFormat("step %d", i))});
    }
    default:
      return TypeValue(valuebench::StructType());
  }
}

// The step after the head's: the head's value holds its step in "n".
uint64_t NextStep(const Dataset& ds) {
  std::optional<Value> head = ds.MaybeHeadValue();
  if (!head) return 0;
  return static_cast<uint64_t>(Number(Struct(*head).Get("n")).value()) + 1;
}

int CommitLoop(const std::string& dir, uint64_t seed) {
  // The larger commits go into table files, the others into the log: a
  // kill meets both ways of writing.
  DiskStoreOptions options;
  options.ingest_bytes = 256 << 10;
  DatabasePtr db = NewDatabase(OpenDiskStore(dir, options));
  Dataset ds = NewDataset(db, "crash");
  const Type* step_type = MakeStructType("Step", {"n", "payload"}, {NumberType(), ValueType()});
  for (uint64_t i = NextStep(ds);; ++i) {
    std::mt19937_64 rng(seed ^ (i * 0x9E3779B97F4A7C15ull));
    Value v = NewStructWithType(step_type,
                                {Number(static_cast<double>(i)), Payload(i, rng, ds.Database())});
    CommitResult<Dataset> r = ds.Commit(v);
    if (!r.Ok()) throw InvariantError(CommitStatusText(r.status));
    ds = std::move(r.value);
    Say(ds.HeadRef().TargetHash().ToString());
  }
}

int WriteHistory(const std::string& dir) {
  auto store = OpenDiskStore(dir);
  DatabasePtr db = NewDatabase(store);
  for (const testutil::HistoryStep& step : testutil::DiskHistory()) {
    CommitResult<Dataset> r = NewDataset(db, step.dataset).Commit(step.value);
    if (!r.Ok()) throw InvariantError(CommitStatusText(r.status));
    db = r.value.Database();
    Say(step.dataset + " " + r.value.HeadRef().TargetHash().ToString());
  }
  db->Close();
  Say("closed");
  return 0;
}

int Hold(const std::string& dir) {
  auto store = OpenDiskStore(dir);
  Say("open");
  char c;
  while (read(0, &c, 1) > 0) {
  }
  store->Close();
  Say("closed");
  return 0;
}

int Main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "commit-loop" && argc == 4) return CommitLoop(argv[2], std::stoull(argv[3]));
  if (mode == "write-history" && argc == 3) return WriteHistory(argv[2]);
  if (mode == "hold" && argc == 3) return Hold(argv[2]);
  std::fprintf(stderr,
               "usage: disk_store_child commit-loop DIR SEED | write-history DIR | hold DIR\n");
  return 2;
}

}  // namespace
}  // namespace tarn

int main(int argc, char** argv) {
  return tarn::tools::RunProgram("disk_store_child", tarn::Main, argc, argv);
}
