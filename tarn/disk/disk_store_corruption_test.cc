// Bytes flipped in a store's files: opening or reading fails clearly (a
// failure of the library's family naming the store), or the data comes
// back exactly; wrong bytes never come back, and nothing crashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "rocksdb/options.h"
#include "rocksdb/sst_file_reader.h"
#include "rocksdb/table_properties.h"
#include "tarn/base/error.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"
#include "tarn/disk/disk_store.h"
#include "tarn/disk/verify.h"
#include "tarn/testing/temp_dir.h"
#include "tools/valuebench/values.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

// Commits a few thousand chunks' worth of collections to the store in dir.
void Fill(const std::shared_ptr<DiskStore>& store) {
  DatabasePtr db = NewDatabase(store);
  for (uint64_t round = 0; round < 3; ++round) {
    std::vector<Value> numbers, strings, kvs;
    for (uint64_t i = 0; i < 20000; ++i) {
      numbers.push_back(valuebench::CreateNumber(i * (round + 1)));
      strings.push_back(valuebench::CreateString(i + round));
    }
    for (uint64_t i = 0; i < 4000; ++i) {
      kvs.push_back(valuebench::CreateNumber(i));
      kvs.push_back(valuebench::CreateStruct(i + round));
    }
    db = NewDataset(db, "list").Commit(NewList(std::move(numbers))).value.Database();
    db = NewDataset(db, "set").Commit(NewSet(std::move(strings))).value.Database();
    db = NewDataset(db, "map").Commit(NewMap(std::move(kvs))).value.Database();
  }
}

struct Contents {
  std::map<Hash, std::string> chunks;
  Hash root;
};

Contents Read(DiskStore& s) {
  Contents c;
  s.ForEachKey([&](const Hash& h, std::string_view bytes) { c.chunks[h] = std::string(bytes); },
               [](std::string_view) {});
  c.root = s.Root();
  return c;
}

void FlipByte(const fs::path& file, uintmax_t at) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  char c = 0;
  f.read(&c, 1);
  c = static_cast<char>(c ^ 0x10);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(&c, 1);
}

enum class Outcome { kRefused, kDetected, kIntact, kEarlier };

const char* Name(Outcome o) {
  switch (o) {
    case Outcome::kRefused:
      return "refused";
    case Outcome::kDetected:
      return "detected";
    case Outcome::kIntact:
      return "intact";
    default:
      return "earlier";
  }
}

// Opens the damaged store in dir and reads everything want holds. Fails the
// test for wrong bytes, for a failure outside the library's family or one
// that does not name the store, and for chunks lost without a word.
Outcome Examine(const std::string& dir, const Contents& want, const DiskStoreOptions& options) {
  auto named = [&](const Error& e) {
    EXPECT_NE(std::string(e.what()).find(dir), std::string::npos) << e.what();
  };
  std::shared_ptr<DiskStore> s;
  try {
    s = OpenDiskStore(dir, options);
  } catch (const Error& e) {
    named(e);
    return Outcome::kRefused;
  }
  bool detected = false;
  size_t absent = 0;
  for (const auto& [h, bytes] : want.chunks) {
    try {
      Chunk got = s->Get(h);
      if (got.IsEmpty() && !s->Has(h)) {
        ++absent;
        continue;
      }
      EXPECT_EQ(got.Data(), bytes) << "wrong bytes for " << h;
    } catch (const Error& e) {
      named(e);
      detected = true;
    }
  }
  VerifyReport r = Verify(*s);
  if (!r.Ok() || detected) return Outcome::kDetected;
  if (absent == 0 && s->Root() == want.root) return Outcome::kIntact;
  // Chunks missing and no check notices: only a store at an earlier point
  // of its history may lack chunks, and then a consistent one.
  EXPECT_NE(s->Root(), want.root) << absent << " chunks lost without a word";
  return Outcome::kEarlier;
}

struct Damage {
  std::string file;
  uintmax_t at;
};

// The bytes [first, second) of the table file's bloom filter block, with
// its trailer: it follows the data blocks.
std::pair<uint64_t, uint64_t> FilterBlock(const std::string& file) {
  rocksdb::SstFileReader reader{rocksdb::Options()};
  EXPECT_TRUE(reader.Open(file).ok()) << file;
  std::shared_ptr<const rocksdb::TableProperties> p = reader.GetTableProperties();
  constexpr uint64_t kBlockTrailer = 5;
  return {p->data_size, p->data_size + p->filter_size + kBlockTrailer};
}

// Positions spread over each file the store reads (over the one named
// only, when only is given), in the order of the directory.
std::vector<Damage> Positions(const std::string& dir, const std::string& only = "") {
  std::vector<Damage> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!only.empty() && name != only) continue;
    const bool read = name.ends_with(".sst") || name.starts_with("MANIFEST") || name == "CURRENT" ||
                      name == "IDENTITY" || name.ends_with(".log");
    if (!read || e.file_size() == 0) continue;
    const uintmax_t n = e.file_size();
    const int parts = name.ends_with(".sst") || name.ends_with(".log") ? 16 : 4;
    for (int k = 0; k < parts; ++k) out.push_back({name, n * k / parts});
    out.push_back({name, n - 1});
  }
  return out;
}

// Damages a copy of the store in pristine at each position and examines it;
// returns the outcomes by file.
std::map<std::string, std::vector<Outcome>> DamageEach(const std::string& pristine,
                                                       const Contents& want,
                                                       const DiskStoreOptions& options = {}) {
  std::map<std::string, std::vector<Outcome>> out;
  for (const Damage& d : Positions(pristine)) {
    SCOPED_TRACE(d.file + " at " + std::to_string(d.at));
    TempDir copy;
    const std::string dir = copy.Sub("store");
    fs::copy(pristine, dir, fs::copy_options::recursive);
    FlipByte(fs::path(dir) / d.file, d.at);
    out[d.file].push_back(Examine(dir, want, options));
  }
  return out;
}

// The tables of a flushed memtable, and those a bulk commit writes and
// ingests.
TEST(DiskStoreCorruption, AFlippedByteInTheTableFilesIsReportedNeverReturned) {
  struct Case {
    const char* name;
    size_t ingest_bytes;
  };
  for (const Case& c : {Case{"flushed", size_t{1} << 30}, Case{"ingested", size_t{64} << 10}}) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string dir = tmp.Sub("store");
    DiskStoreOptions options;
    options.ingest_bytes = c.ingest_bytes;
    Contents want;
    {
      auto s = OpenDiskStore(dir, options);
      Fill(s);
      want = Read(*s);
      s->Close();  // every chunk in table files
    }
    ASSERT_GT(want.chunks.size(), 100u);
    int tables = 0;
    for (const auto& [file, outcomes] : DamageEach(dir, want)) {
      std::string seen;
      for (Outcome o : outcomes) seen += std::string(Name(o)) + " ";
      SCOPED_TRACE(file + ": " + seen);
      for (Outcome o : outcomes) EXPECT_NE(o, Outcome::kEarlier);
      if (file.ends_with(".sst")) {
        ++tables;
        const std::vector<Damage> at = Positions(dir, file);
        const std::pair<uint64_t, uint64_t> filter = FilterBlock(dir + "/" + file);
        for (size_t k = 0; k < outcomes.size(); ++k) {
          // Every byte of a table but the footer's padding and the bloom
          // filter is covered by a checksum or is the footer's magic
          // number: these flips are caught. A flip in a filter goes
          // unreported by RocksDB and may leave every answer as it was
          // (the reads above checked every chunk): a position lands there
          // in a small table, like the one an ingestion's flush makes.
          if (at[k].at >= filter.first && at[k].at < filter.second) continue;
          EXPECT_NE(outcomes[k], Outcome::kIntact) << "at " << at[k].at;
        }
      }
    }
    EXPECT_GT(tables, 0);
  }
}

TEST(DiskStoreCorruption, AFlippedByteInTheLogOfACrashedStoreIsRefusedOrCutAway) {
  TempDir tmp;
  const std::string dir = tmp.Sub("store"), image = tmp.Sub("image");
  Contents want;
  {
    auto s = OpenDiskStore(dir);
    Fill(s);
    want = Read(*s);
    // What a crash now leaves: the files as they are, the chunks in the log.
    fs::copy(dir, image, fs::copy_options::recursive);
  }
  int refused = 0, cut = 0;
  for (const auto& [file, outcomes] : DamageEach(image, want)) {
    std::string seen;
    for (Outcome o : outcomes) seen += std::string(Name(o)) + " ";
    SCOPED_TRACE(file + ": " + seen);
    for (Outcome o : outcomes) EXPECT_NE(o, Outcome::kEarlier);
    if (file.ends_with(".log"))
      refused += std::count(outcomes.begin(), outcomes.end(), Outcome::kRefused);
  }
  EXPECT_GT(refused, 0);

  // Asked to, the store cuts the log at the damage: an earlier store, and a
  // consistent one (Examine checked it).
  DiskStoreOptions recover;
  recover.recover_damaged_log = true;
  for (const auto& [file, outcomes] : DamageEach(image, want, recover)) {
    if (!file.ends_with(".log")) continue;
    for (Outcome o : outcomes) EXPECT_NE(o, Outcome::kDetected);
    cut += std::count(outcomes.begin(), outcomes.end(), Outcome::kEarlier);
  }
  EXPECT_GT(cut, 0);
}

}  // namespace
}  // namespace tarn
