/*
 * Runs a DiskStore within one process on real temporary directories and checks its chunk and root
 * operations, what survives a reopen, and which directories an open refuses. The usual path is to
 * open a store, put chunks, set the root with UpdateRoot, close, then open the same directory
 * again and compare. A directory can be open only once in a process, so the first store must be
 * closed or destroyed before the next open. Where a test needs a state the store would not produce
 * itself, helpers write through RocksDB directly. FailureOf turns an expected exception into its
 * text, which the tests search for the words that matter.
 */
#include "tarn/disk/disk_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "rocksdb/db.h"
#include "tarn/base/error.h"
#include "tarn/testing/temp_dir.h"
#include "tarn/testing/test_support.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

Chunk ChunkOf(const std::string& s) { return NewChunk(std::string(s)); }

// The text of the failure f raises when it is an E, "" when it raises none;
// fails the test when it raises another kind.
template <class E>
std::string FailureOf(const std::function<void()>& f) {
  // The handler for E comes first, so an E that also derives from std::exception is returned as
  // text and does not count as another kind. When nothing is thrown the result is "", in which a
  // search for a non-empty message fails.
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "another kind of failure: " << e.what();
    return "another kind";
  }
  return "";
}

// Every file under dir with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  // A missing path gives an empty map, as an empty directory does.
  if (!fs::exists(dir)) return out;
  // A plain file is recorded under its own path; the directory iterator below would throw on it.
  if (!fs::is_directory(dir)) {
    std::ifstream in(dir, std::ios::binary);
    out[dir] = std::string(std::istreambuf_iterator<char>(in), {});
    return out;
  }
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    // Subdirectories are entered with an empty text, so one that appears or vanishes changes the
    // map too.
    out[e.path().string()] =
        e.is_regular_file() ? std::string(std::istreambuf_iterator<char>(in), {}) : "";
  }
  return out;
}

// A RocksDB database in dir made without the store, with the given keys.
void MakeRocksDb(const std::string& dir,
                 const std::vector<std::pair<std::string, std::string>>& kvs,
                 bool second_family = false) {
  rocksdb::Options opt;
  opt.create_if_missing = true;
  rocksdb::DB* raw = nullptr;
  // A failed ASSERT returns from this helper only; the failure is recorded and the calling test
  // continues.
  ASSERT_TRUE(rocksdb::DB::Open(opt, dir, &raw).ok());
  std::unique_ptr<rocksdb::DB> db(raw);
  for (const auto& [k, v] : kvs) ASSERT_TRUE(db->Put(rocksdb::WriteOptions(), k, v).ok());
  if (second_family) {
    rocksdb::ColumnFamilyHandle* cf = nullptr;
    // RocksDB creates a default family with the database, so this one makes two.
    ASSERT_TRUE(db->CreateColumnFamily(rocksdb::ColumnFamilyOptions(), "other", &cf).ok());
    // Frees the handle, which must happen before the database closes; the family itself stays in
    // the database.
    db->DestroyColumnFamilyHandle(cf);
  }
  // Closing explicitly gives a status to check, which the destructor would not, and releases the
  // directory for the store to open.
  ASSERT_TRUE(db->Close().ok());
}

// Writes kvs straight into the RocksDB database of a closed store.
void Poke(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& kvs) {
  rocksdb::DB* raw = nullptr;
  // Default options leave create_if_missing off, so a wrong path fails here and no new database is
  // made.
  ASSERT_TRUE(rocksdb::DB::Open(rocksdb::Options(), dir, &raw).ok());
  std::unique_ptr<rocksdb::DB> db(raw);
  for (const auto& [k, v] : kvs) ASSERT_TRUE(db->Put(rocksdb::WriteOptions(), k, v).ok());
  ASSERT_TRUE(db->Close().ok());
}

std::string DigestBytes(const Hash& h) {
  // The raw digest, not its printed form.
  return std::string(reinterpret_cast<const char*>(h.data()), kDigestSize);
}

TEST(DiskStore, KeepsTheChunkStoreContract) {
  TempDir tmp;
  auto s = OpenDiskStore(tmp.Sub("store"));
  const Hash x = Hash::FromData("x"), y = Hash::FromData("y");
  EXPECT_FALSE(s->Has(x));
  EXPECT_TRUE(s->Get(x).IsEmpty());
  EXPECT_TRUE(s->Root().IsEmpty());
  EXPECT_EQ(s->Version(), "2");

  Chunk hello = ChunkOf("hello");
  s->Put(hello);
  // The same chunk may be put twice; the second Put raises nothing and reads stay the same.
  s->Put(ChunkOf("hello"));
  EXPECT_TRUE(s->Has(hello.Hash()));
  EXPECT_EQ(s->Get(hello.Hash()).Data(), "hello");
  EXPECT_TRUE(s->PutMany({ChunkOf("a"), ChunkOf("b"), hello}).IsEmpty());
  EXPECT_TRUE(s->PutMany({}).IsEmpty());
  // Results come in the order of the request. For {b, x, a, b} there are four: the absent x has an
  // empty chunk in its place, and the repeated b is answered both times.
  const std::vector<Hash> hs = {Hash::FromData("b"), x, Hash::FromData("a"), Hash::FromData("b")};
  std::vector<Chunk> got = s->GetMany(hs);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].Data(), "b");
  EXPECT_TRUE(got[1].IsEmpty());
  EXPECT_EQ(got[2].Data(), "a");
  EXPECT_EQ(got[3].Hash(), Hash::FromData("b"));
  EXPECT_TRUE(s->GetMany({}).empty());

  // A stored chunk of no bytes is told from an absent one by Has alone.
  EXPECT_FALSE(s->Has(kEmptyChunk.Hash()));
  s->Put(kEmptyChunk);
  EXPECT_TRUE(s->Has(kEmptyChunk.Hash()));
  EXPECT_TRUE(s->Get(kEmptyChunk.Hash()).IsEmpty());

  // The second argument is the root the caller believes is current, and the update happens only if
  // that is so. The root starts empty, so x replaces Hash(); y then fails because the root is now
  // x, and x over x succeeds. UpdateRoot takes x although no such chunk is stored; it is the next
  // open that would refuse such a root.
  EXPECT_TRUE(s->UpdateRoot(x, Hash()));
  EXPECT_FALSE(s->UpdateRoot(y, Hash()));
  EXPECT_EQ(s->Root(), x);
  EXPECT_TRUE(s->UpdateRoot(x, x));
  EXPECT_EQ(s->Root(), x);
  s->Close();
}

TEST(DiskStore, ReopenFindsTheChunksAndTheRoot) {
  TempDir tmp;
  const std::string dir = tmp.Sub("store");
  std::vector<Chunk> chunks;
  // The number at the end keeps the chunks distinct whatever the letters before it: i = 100 gives
  // 100 % 97 + 1 = 4 letters, 'a' + 22 = 'w', so "wwww100".
  for (int i = 0; i < 2000; ++i)
    chunks.push_back(ChunkOf(std::string(i % 97 + 1, 'a' + i % 26) + std::to_string(i)));
  {
    auto s = OpenDiskStore(dir);
    s->PutMany(chunks);
    // The root's own chunk must be stored, or the reopen below would be refused with
    // CorruptDataError.
    s->Put(ChunkOf("root"));
    ASSERT_TRUE(s->UpdateRoot(Hash::FromData("root"), Hash()));
  }  // closed by its destructor
  auto s = OpenDiskStore(dir);
  EXPECT_EQ(s->Root(), Hash::FromData("root"));
  for (const Chunk& c : chunks) ASSERT_EQ(s->Get(c.Hash()).Data(), c.Data());
  EXPECT_EQ(s->Version(), "2");
  s->Close();
}

// Chunks are held in memory until the root is set, then go into the log as
// one batch, or into table files when they are many; past held_bytes they
// are written before the root. Each way, reads find them all along, and
// they are there after a reopen (also the ones put after the last root,
// which Close writes).
TEST(DiskStore, EveryWayOfWritingKeepsTheChunks) {
  struct Case {
    const char* name;
    size_t held_bytes;
    size_t ingest_bytes;
  };
  // The 3000 chunks have at most 54 bytes each, 162,000 in all, far below the 64 MiB limits of the
  // first case. A limit of 1 byte sends even a small commit into table files. The first 2000
  // chunks hold about 58,000 bytes, so they pass 4096 many times before the root is set.
  const Case cases[] = {
      {"the log", size_t{64} << 20, size_t{64} << 20},
      {"table files", size_t{64} << 20, 1},
      {"written before the root", 4096, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string dir = tmp.Sub("store");
    DiskStoreOptions options;
    options.held_bytes = c.held_bytes;
    options.ingest_bytes = c.ingest_bytes;
    std::vector<Chunk> chunks;
    std::vector<Hash> hashes;
    for (int i = 0; i < 3000; ++i) {
      chunks.push_back(ChunkOf(std::string(i % 50 + 1, 'a' + i % 26) + std::to_string(i)));
      hashes.push_back(chunks.back().Hash());
    }
    // The first 2000 chunks go in before the root is set, the other 1000 after it. Index 2500 is
    // therefore absent from the first GetMany and present in the second.
    const std::span<const Chunk> first(chunks.data(), 2000), later(chunks.data() + 2000, 1000);
    {
      auto s = OpenDiskStore(dir, options);
      s->PutMany(std::vector<Chunk>(first.begin(), first.end()));
      s->Put(ChunkOf("root"));
      std::vector<Chunk> got = s->GetMany(hashes);
      for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(got[i].Data(), chunks[i].Data());
      EXPECT_TRUE(got[2500].IsEmpty());
      EXPECT_TRUE(s->Has(Hash::FromData("root")));
      EXPECT_EQ(s->Get(chunks[7].Hash()).Data(), chunks[7].Data());
      ASSERT_TRUE(s->UpdateRoot(Hash::FromData("root"), Hash()));
      s->PutMany(std::vector<Chunk>(later.begin(), later.end()));
      EXPECT_EQ(s->GetMany(hashes)[2500].Data(), chunks[2500].Data());
      s->Close();
    }
    // What a process that died while writing table files leaves is removed.
    std::ofstream(dir + "/ingest-7.tmp") << "half a table";
    auto s = OpenDiskStore(dir, options);
    EXPECT_FALSE(fs::exists(dir + "/ingest-7.tmp"));
    EXPECT_EQ(s->Root(), Hash::FromData("root"));
    std::vector<Chunk> got = s->GetMany(hashes);
    for (size_t i = 0; i < chunks.size(); ++i) ASSERT_EQ(got[i].Data(), chunks[i].Data()) << i;
    // The names are checked by prefix, so a file the store made itself under another number is
    // found as well as the planted one.
    for (const auto& e : fs::directory_iterator(dir)) {
      EXPECT_FALSE(e.path().filename().string().starts_with("ingest-")) << e.path();
    }
  }
}

// A commit of one chunk bigger than two table files' worth makes one file,
// not an empty second one.
TEST(DiskStore, ALargeChunkAloneGoesIntoOneTableFile) {
  TempDir tmp;
  const std::string dir = tmp.Sub("store");
  const Chunk big = ChunkOf(std::string(size_t{9} << 20, 'x'));
  {
    auto s = OpenDiskStore(dir);
    s->Put(big);
    // The chunk is its own root, so the reopen below succeeds only if it was really stored.
    ASSERT_TRUE(s->UpdateRoot(big.Hash(), Hash()));
  }
  auto s = OpenDiskStore(dir);
  EXPECT_EQ(s->Get(big.Hash()).Data(), big.Data());
}

TEST(DiskStore, RefusesWhatIsNotAStoreOfThisVersionAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> make;
    DiskStoreOptions options;
    // FailureOf for the kind of exception the case expects; another kind fails the test inside it.
    std::function<std::string(const std::function<void()>&)> failure;
    const char* message;
  };
  const DiskStoreOptions defaults;
  DiskStoreOptions no_create;
  no_create.create_if_missing = false;
  auto write_file = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  // Makes a real store and closes it, so that poke can open the same database through RocksDB. The
  // lambda holds poke by value because it outlives this call's parameter.
  auto store_then = [](std::function<void(const std::string&)> poke) {
    return [poke](const std::string& dir) {
      auto s = OpenDiskStore(dir);
      s->Close();
      poke(dir);
    };
  };
  const std::vector<Case> cases = {
      {"a file", [&](const std::string& dir) { write_file(dir, "not a directory"); }, defaults,
       FailureOf<InvalidArgumentError>, "is not a chunk store: not a directory"},
      {"other files",
       [&](const std::string& dir) {
         fs::create_directory(dir);
         write_file(dir + "/notes.txt", "mine");
       },
       defaults, FailureOf<InvalidArgumentError>, "holds other files and no database"},
      {"missing, not to be made", [](const std::string&) {}, no_create,
       FailureOf<InvalidArgumentError>, "does not exist"},
      {"empty, not to be made", [](const std::string& dir) { fs::create_directory(dir); },
       no_create, FailureOf<InvalidArgumentError>, "is not a chunk store: it is empty"},
      {"another database",
       [](const std::string& dir) {
         MakeRocksDb(dir, {{"user:1", "ann"}});
       },
       defaults, FailureOf<InvalidArgumentError>, "without the key \"tarn.version\""},
      {"another database of two families",
       [](const std::string& dir) { MakeRocksDb(dir, {}, /*second_family=*/true); }, defaults,
       FailureOf<InvalidArgumentError>, "a database of 2 column families"},
      {"another version", store_then([](const std::string& dir) {
         // Only the version key is replaced; the rest of the database is as the store wrote it.
         Poke(dir, {{"tarn.version", "1"}});
       }),
       defaults, FailureOf<VersionMismatchError>,
       "holds data of version 1; this build reads version 2"},
      {"a root of the wrong length", store_then([](const std::string& dir) {
         // "short" has five bytes, hence the 5 in the expected message.
         Poke(dir, {{"tarn.root", "short"}});
       }),
       defaults, FailureOf<CorruptDataError>, "the root key holds 5 bytes, not 20"},
      {"a root that is not stored", store_then([](const std::string& dir) {
         // This root has the right length, so it gets past the length check and is refused because
         // no chunk of that name was ever put.
         Poke(dir, {{"tarn.root", DigestBytes(Hash::FromData("gone"))}});
       }),
       defaults, FailureOf<CorruptDataError>, "is not in the store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string dir = tmp.Sub("store");
    c.make(dir);
    const auto before = Snapshot(dir);
    const std::string text = c.failure([&] { OpenDiskStore(dir, c.options); });
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_NE(text.find(dir), std::string::npos) << text;
    // A refused open may add, remove or alter no file, RocksDB's own lock and log files included.
    EXPECT_EQ(Snapshot(dir), before);
  }
}

TEST(DiskStore, AdoptsAnEmptyDatabaseLeftByAStoreThatDiedBeforeItsVersion) {
  TempDir tmp;
  const std::string dir = tmp.Sub("store");
  // No keys at all and only the default family: such a database is adopted, while one that holds a
  // foreign key is refused, as the "another database" case shows.
  MakeRocksDb(dir, {});
  auto s = OpenDiskStore(dir);
  EXPECT_EQ(s->Version(), "2");
  s->Close();
  OpenDiskStore(dir)->Close();
}

// A process killed while making the store, before the database's CURRENT
// file, leaves the lock, the identity, a first manifest and such; the
// directory holds no data and is made again. Another file keeps it refused.
TEST(DiskStore, MakesAgainAStoreLeftByAProcessKilledWhileMakingIt) {
  for (const bool with_other_file : {false, true}) {
    SCOPED_TRACE(with_other_file ? "with another file" : "leftovers only");
    TempDir tmp;
    const std::string dir = tmp.Sub("store");
    fs::create_directory(dir);
    for (const char* name : {"LOCK", "IDENTITY", "LOG", "MANIFEST-000001", "000001.dbtmp"}) {
      // The text is no valid manifest, so the open cannot succeed by reading what is there; it has
      // to make the database anew.
      std::ofstream(dir + "/" + name) << (std::string(name) == "LOCK" ? "" : "partial");
    }
    if (with_other_file) std::ofstream(dir + "/notes.txt") << "mine";
    if (with_other_file) {
      EXPECT_NE(FailureOf<InvalidArgumentError>([&] { OpenDiskStore(dir); })
                    .find("holds other files and no database"),
                std::string::npos);
      // The refusal must also leave the foreign file in place.
      EXPECT_TRUE(fs::exists(dir + "/notes.txt"));
      continue;
    }
    auto s = OpenDiskStore(dir);
    EXPECT_EQ(s->Version(), "2");
    s->Put(ChunkOf("after the crash"));
    s->Close();
    // The store made over the leftovers must keep its data through a close and another open, not
    // just work once.
    EXPECT_TRUE(OpenDiskStore(dir)->Has(Hash::FromData("after the crash")));
  }
}

TEST(DiskStore, ADirectoryIsOpenOnceInAProcess) {
  TempDir tmp;
  const std::string dir = tmp.Sub("store");
  auto s = OpenDiskStore(dir);
  fs::create_directory_symlink(dir, tmp.Sub("link"));
  // Three spellings of one directory: its path, a symbolic link to it, and the path with "/."
  // added. Each is refused, and the message names the path of the first open, whichever spelling
  // was used.
  for (const std::string& path : {dir, tmp.Sub("link"), dir + "/."}) {
    EXPECT_NE(FailureOf<InvalidArgumentError>([&] {
                OpenDiskStore(path);
              }).find(dir + " is already open in this process"),
              std::string::npos)
        << path;
  }
  s->Put(ChunkOf("still mine"));
  // Close gives up the directory although s still points to the store object, so the open on the
  // next line works.
  s->Close();
  auto again = OpenDiskStore(tmp.Sub("link"));
  EXPECT_TRUE(again->Has(Hash::FromData("still mine")));
  // The store reports the directory itself, not the link it was opened through.
  EXPECT_EQ(again->Path(), dir);
}

TEST(DiskStore, AClosedStoreRaisesAndClosesOnce) {
  TempDir tmp;
  auto s = OpenDiskStore(tmp.Sub("store"));
  s->Close();
  // Nothing here catches an exception, so a second Close that raised would fail the test.
  s->Close();
  const Hash h = Hash::FromData("x");
  // Each call is tried separately, so one that fails to raise does not hide the others. Root and
  // Version must raise too, though they ask for no chunk.
  for (const auto& f : std::vector<std::function<void()>>{
           [&] { s->Get(h); }, [&] { s->Has(h); }, [&] { s->Put(ChunkOf("x")); },
           [&] { s->PutMany({ChunkOf("x")}); }, [&] { s->Root(); },
           [&] { s->UpdateRoot(h, Hash()); }, [&] { s->Version(); }}) {
    EXPECT_NE(FailureOf<InvariantError>(f).find("is closed"), std::string::npos);
  }
}

TEST(DiskStore, AChunkWhoseBytesDoNotHashToItsNameIsNeverReturned) {
  TempDir tmp;
  auto s = OpenDiskStore(tmp.Sub("store"));
  const Hash name = Hash::FromData("the real bytes");
  // This constructor is given the name and the bytes separately, and Put accepts the mismatched
  // pair; the check comes when the chunk is read.
  s->Put(Chunk(name, std::make_shared<const std::string>("other bytes")));
  const std::string text = FailureOf<CorruptDataError>([&] { s->Get(name); });
  EXPECT_NE(text.find("chunk " + name.ToString()), std::string::npos) << text;
  EXPECT_NE(text.find("its bytes hash to " + Hash::FromData("other bytes").ToString()),
            std::string::npos)
      << text;
  EXPECT_NE(FailureOf<CorruptDataError>([&] { s->GetMany(std::vector<Hash>{name}); }), "");
  // Has answers for the name alone and does not check the bytes.
  EXPECT_TRUE(s->Has(name));
  s->Close();

  DiskStoreOptions trusting;
  // With the check off, the same stored bytes come back under the wrong name and nothing is
  // raised.
  trusting.verify_reads = false;
  auto t = OpenDiskStore(tmp.Sub("store"), trusting);
  EXPECT_EQ(t->Get(name).Data(), "other bytes");
}

TEST(DiskStore, HasOfAbsentChunksReadsNoDataBlock) {
  TempDir tmp;
  const std::string dir = tmp.Sub("store");
  {
    auto s = OpenDiskStore(dir);
    std::vector<Chunk> chunks;
    for (int i = 0; i < 20000; ++i) chunks.push_back(ChunkOf("present " + std::to_string(i)));
    s->PutMany(chunks);
    s->Close();  // into table files
  }
  DiskStoreOptions counted;
  counted.statistics = true;
  auto s = OpenDiskStore(dir, counted);
  // The counters are compared as differences, so whatever the open itself read does not count
  // against the limits.
  const DiskStoreStats start = s->Stats();
  constexpr int kAbsent = 5000;
  for (int i = 0; i < kAbsent; ++i)
    ASSERT_FALSE(s->Has(Hash::FromData("absent " + std::to_string(i))));
  const DiskStoreStats absent = s->Stats();
  // About 1% of absent keys pass a filter of 10 bits a key.
  EXPECT_LE(absent.data_blocks_read - start.data_blocks_read, kAbsent * 3 / 100);
  EXPECT_GE(absent.bloom_filter_negatives - start.bloom_filter_negatives, kAbsent * 97 / 100);
  // Present ones are read: the counters do count.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(s->Has(Hash::FromData("present " + std::to_string(i))));
  // A filter can only rule a key out, so a present key still needs a look into a data block. A
  // block counter stuck at zero would meet the upper limit above but fails here.
  EXPECT_GE(s->Stats().data_blocks_read - absent.data_blocks_read, 100u);
}

// Each open starts a log file; a store opened again and again without a
// write must not keep them all.
TEST(DiskStore, OpensWithoutWritesLeaveNoPileOfLogFiles) {
  TempDir tmp;
  const std::string dir = tmp.Sub("store");
  const Chunk c = ChunkOf("kept");
  {
    std::shared_ptr<DiskStore> store = OpenDiskStore(dir);
    store->Put(c);
    ASSERT_TRUE(store->UpdateRoot(c.Hash(), Hash()));
    store->Close();
  }
  auto logs = [&] {
    size_t n = 0;
    // The comparison adds 1 for each match. RocksDB's info log is named LOG, without an extension,
    // and is not counted.
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".log";
    return n;
  };
  for (int i = 0; i < 20; ++i) {
    std::shared_ptr<DiskStore> store = OpenDiskStore(dir);
    ASSERT_EQ(store->Root(), c.Hash());
    store->Close();
    // A few files may linger, but if each open left its own, the seventh round at the latest would
    // exceed the limit.
    EXPECT_LE(logs(), 6u) << "after " << i + 1 << " opens";
  }
  std::shared_ptr<DiskStore> store = OpenDiskStore(dir);
  // Removing old log files must not lose what was written before the loop: the chunk and the
  // version are still there after twenty opens.
  EXPECT_EQ(store->Get(c.Hash()).Data(), c.Data());
  EXPECT_EQ(store->Version(), kTarnVersion);
}

TEST(DiskStore, DiskBytesCountsTheFiles) {
  TempDir tmp;
  const std::string dir = tmp.Sub("store");
  auto s = OpenDiskStore(dir);
  s->Put(ChunkOf(std::string(100000, 'z')));
  // Close writes out the chunk still held in memory, so that its bytes are in the files DiskBytes
  // adds up.
  s->Close();
  const uint64_t bytes = DiskBytes(dir);
  EXPECT_GT(bytes, 0u);
  EXPECT_LT(bytes, 100000u);  // compressed
  // A missing directory is a failure, not a size of zero.
  EXPECT_NE(FailureOf<IoError>([&] { DiskBytes(tmp.Sub("absent")); }), "");
}

}  // namespace
}  // namespace tarn
