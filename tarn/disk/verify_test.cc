/*
 * Runs Verify over real stores in temporary directories, first undamaged and then each with one
 * piece of damage. MakeStore commits two datasets and closes the database, Raw then changes keys
 * beneath the store through RocksDB itself, and the store is opened again for the check. The store
 * has to be closed whenever Raw runs, because RocksDB lets only one opener at a time write to a
 * directory.
 */
#include "tarn/disk/verify.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rocksdb/db.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"
#include "tarn/disk/disk_store.h"
#include "tarn/testing/temp_dir.h"
#include "tools/valuebench/values.h"

namespace tarn {
namespace {

using testutil::TempDir;

// The key under which a chunk is stored: the 20 raw digest bytes, not the text form. The length is
// passed because a digest may contain zero bytes.
std::string Key(const Hash& h) { return std::string(reinterpret_cast<const char*>(h.data()), 20); }

// Applies f to the RocksDB database of the closed store in dir.
void Raw(const std::string& dir, const std::function<void(rocksdb::DB&)>& f) {
  rocksdb::DB* raw = nullptr;
  // The default options do not create a database, so a wrong dir fails here. A failed ASSERT
  // leaves only this helper, not the test that called it.
  ASSERT_TRUE(rocksdb::DB::Open(rocksdb::Options(), dir, &raw).ok());
  std::unique_ptr<rocksdb::DB> db(raw);
  f(*db);
  ASSERT_TRUE(db->Close().ok());
}

// A store whose root holds a dataset of a list of many numbers (a tree of
// several chunks) and one of a small map; returns the list's child refs.
std::vector<Ref> MakeStore(const std::string& dir) {
  auto store = OpenDiskStore(dir);
  DatabasePtr db = NewDatabase(store);
  std::vector<Value> numbers;
  for (uint64_t i = 0; i < 20000; ++i) numbers.push_back(valuebench::CreateNumber(i));
  List list = NewList(std::move(numbers));
  // Each commit yields a new database value, and the second must start from the first one's result
  // to keep both datasets under the root.
  db = NewDataset(db, "numbers").Commit(list).value.Database();
  db = NewDataset(db, "small")
           .Commit(NewMap({valuebench::CreateString(1), valuebench::CreateStruct(1)}))
           .value.Database();
  std::vector<Ref> children = list.Chunks();
  db->Close();
  return children;
}

TEST(Verify, AHealthyStoreHasNoProblem) {
  TempDir tmp;
  const std::string dir = tmp.Sub("store");
  std::vector<Ref> children = MakeStore(dir);
  // The damage cases of the next test index children 0 and 1, so the list must have at least two.
  ASSERT_GE(children.size(), 2u);
  auto store = OpenDiskStore(dir);
  // The progress ends each step at the report's own counts.
  std::vector<VerifyProgress> seen;
  VerifyReport r = Verify(*store, [&](const VerifyProgress& p) { seen.push_back(p); });
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(r.Ok()) << r.problems.front().what;
  // One closing call for each of the two steps, even if neither reaches 1024 chunks.
  ASSERT_GE(seen.size(), 2u);
  auto last_of = [&](VerifyProgress::Step step) {
    VerifyProgress last;
    for (const VerifyProgress& p : seen) {
      if (p.step == step) last = p;
    }
    return last;
  };
  EXPECT_EQ(last_of(VerifyProgress::Step::kRehash).chunks, r.chunks);
  EXPECT_EQ(last_of(VerifyProgress::Step::kRehash).bytes, r.bytes);
  EXPECT_EQ(last_of(VerifyProgress::Step::kWalk).reached, r.reachable);
  EXPECT_EQ(seen.back().waiting, 0u);
  EXPECT_GE(store->EstimatedChunks(), 1u);
  EXPECT_GT(r.chunks, children.size());
  EXPECT_GT(r.bytes, 20000u);
  // All is reachable but the datasets map the second commit replaced.
  EXPECT_EQ(r.reachable, r.chunks - 1);

  // With no root the walk ends before it reads a chunk, and with no callback the progress calls do
  // nothing.
  TempDir empty;
  auto fresh = OpenDiskStore(empty.Sub("store"));
  VerifyReport none = Verify(*fresh);
  EXPECT_TRUE(none.Ok());
  EXPECT_EQ(none.chunks, 0u);
  EXPECT_EQ(none.reachable, 0u);
}

TEST(Verify, ReportsEachProblemByHash) {
  struct Case {
    const char* name;
    // Damages the closed store in dir, given a few chunks reachable in it;
    // returns the hash the problem must name.
    std::function<Hash(const std::string& dir, const std::vector<Ref>& reachable)> damage;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"a chunk whose bytes are not its own",
       [](const std::string& dir, const std::vector<Ref>& reachable) {
         const Hash h = reachable[1].TargetHash();
         // The key stays and only its bytes change, so the scan reports the mismatch. The walk
         // then meets the same hash and passes over it, which keeps the count at one problem.
         Raw(dir, [&](rocksdb::DB& db) { db.Put(rocksdb::WriteOptions(), Key(h), "junk"); });
         return h;
       },
       "its bytes hash to"},
      {"a chunk gone",
       [](const std::string& dir, const std::vector<Ref>& reachable) {
         const Hash h = reachable[0].TargetHash();
         // The scan has no key left to visit for this chunk, so only the walk can notice the loss,
         // through the list's ref to it.
         Raw(dir, [&](rocksdb::DB& db) { db.Delete(rocksdb::WriteOptions(), Key(h)); });
         return h;
       },
       "missing, referred to by"},
      {"a root that does not decode",
       [](const std::string& dir, const std::vector<Ref>&) {
         const std::string junk = "\x7f not an encoding";
         // Stored under its true hash, the junk passes the scan and fails only in decoding. The
         // chunks of the former root become unreachable, which is not a problem in itself.
         const Hash h = Hash::FromData(junk);
         Raw(dir, [&](rocksdb::DB& db) {
           db.Put(rocksdb::WriteOptions(), Key(h), junk);
           db.Put(rocksdb::WriteOptions(), "tarn.root", Key(h));
         });
         return h;
       },
       "does not decode"},
      {"a key that names no chunk",
       [](const std::string& dir, const std::vector<Ref>&) {
         // Not a 20-byte key, so it is reported by its length and hex: s is 73, t 74, r 72, a 61
         // and y 79.
         Raw(dir, [&](rocksdb::DB& db) { db.Put(rocksdb::WriteOptions(), "stray", "x"); });
         return Hash();
       },
       "a key that names no chunk: 5 bytes 7374726179"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string dir = tmp.Sub("store");
    // MakeStore runs first, as an argument, so the damage falls on a complete, closed store.
    const Hash named = c.damage(dir, MakeStore(dir));
    auto store = OpenDiskStore(dir);
    VerifyReport r = Verify(*store);
    // Exactly one: a second problem would mean that one fault is reported twice or has spread to
    // other chunks. It also guards the index below.
    ASSERT_EQ(r.problems.size(), 1u);
    const VerifyProblem& p = r.problems[0];
    EXPECT_EQ(p.hash, named);
    EXPECT_NE(p.what.find(c.what), std::string::npos) << p.what;
    // A stray key has no chunk to name, so its line does not start with a hash.
    if (!named.IsEmpty()) {
      EXPECT_EQ(p.what.find("chunk " + named.ToString()), 0u) << p.what;
    }
  }
}

}  // namespace
}  // namespace tarn
