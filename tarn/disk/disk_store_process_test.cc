// A store written by one process and read by another, and the hold of a
// process on its directory. The other process is disk_store_child
// (tarn/testing/disk_store_child.cc).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/blob_build.h"
#include "tarn/collections/blob_reader.h"
#include "tarn/collections/list.h"
#include "tarn/collections/memory_byte_source.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"
#include "tarn/disk/disk_store.h"
#include "tarn/disk/verify.h"
#include "tarn/testing/child_process.h"
#include "tarn/testing/disk_history.h"
#include "tarn/testing/temp_dir.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using testutil::ChildProcess;
using testutil::TempDir;

// The commits of a dataset from its head back to its first, by "parents".
std::vector<Struct> Chain(const Dataset& ds) {
  // Newest commit first: the walk starts at the head and stops at the commit whose parents set is
  // empty. A dataset without a head gives an empty vector.
  std::vector<Struct> out;
  std::optional<Struct> c = ds.MaybeHead();
  while (c) {
    out.push_back(*c);
    Set parents(c->Get("parents"));
    if (parents.Len() == 0) break;
    // A commit with two parents would make the history branch, and First would follow just one
    // branch; the failure is recorded here and the walk goes on.
    EXPECT_EQ(parents.Len(), 1u);
    c = Struct(ds.Database()->ReadValue(Ref(parents.First()).TargetHash()));
  }
  return out;
}

std::vector<uint8_t> ReadAll(const Blob& b) {
  std::vector<uint8_t> out(b.Len());
  BlobReader r = b.Reader();
  size_t n = 0;
  for (;;) {
    // A read may bring fewer bytes than asked for, so n keeps the total and the next call gets the
    // rest of the buffer. Only end stops the loop, not a full buffer.
    ReadResult got = r.Read(out.data() + n, out.size() - n);
    n += got.n;
    if (got.end) break;
  }
  // Cuts off the zeros beyond what was read, so a blob that ends early differs in length from the
  // expected bytes.
  out.resize(n);
  return out;
}

TEST(DiskStoreProcess, AnotherProcessReopensEveryDatasetHeadChainAndValue) {
  TempDir tmp;
  const std::string dir = tmp.Sub("store");
  // dataset -> its commits, first to last, as the writer reported them.
  std::map<std::string, std::vector<Hash>> written;
  {
    ChildProcess child(TARN_DISK_STORE_CHILD, {"write-history", dir});
    for (;;) {
      std::optional<std::string> line = child.ReadLine(120s);
      ASSERT_TRUE(line.has_value()) << "the writer stopped early";
      if (*line == "closed") break;
      std::istringstream in(*line);
      std::string name, hash;
      in >> name >> hash;
      written[name].push_back(Hash::Parse(hash));
    }
    // Once the child has exited it can no longer hold the directory, which this process opens
    // below.
    ASSERT_EQ(child.Wait(), 0);
  }

  // This process builds the same values: the hashes must be those stored.
  std::map<std::string, std::vector<Value>> expected;
  for (testutil::HistoryStep& step : testutil::DiskHistory()) {
    expected[step.dataset].push_back(step.value);
  }
  // The blob steps' bytes, built here with the blob builder itself.
  MemoryByteSource last_blob_bytes(testutil::HistoryBytes(2, 300000));
  const Blob last_blob = NewBlob(last_blob_bytes);
  // The last blob step's value must have the same hash as a blob built from its raw bytes.
  EXPECT_EQ(last_blob.Hash(), expected["blob"].back().Hash());

  auto store = OpenDiskStore(dir);
  DatabasePtr db = NewDatabase(store);
  EXPECT_EQ(db->Datasets().Len(), expected.size());
  for (const auto& [name, values] : expected) {
    SCOPED_TRACE(name);
    Dataset ds = NewDataset(db, name);
    std::vector<Struct> chain = Chain(ds);
    ASSERT_EQ(chain.size(), values.size());
    ASSERT_EQ(written[name].size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      // The chain runs from newest to oldest, values from oldest to newest. With 3 commits, value
      // 0 is compared with chain[2] and value 2 with chain[0].
      const Struct& commit = chain[values.size() - 1 - i];
      EXPECT_EQ(commit.Hash(), written[name][i]) << "commit " << i;
      EXPECT_EQ(commit.Get("value").Hash(), values[i].Hash()) << "value " << i;
    }
  }
  EXPECT_EQ(List(NewDataset(db, "lists").HeadValue()).Len(), 9000u);
  EXPECT_EQ(ReadAll(Blob(NewDataset(db, "blob").HeadValue())), testutil::HistoryBytes(2, 300000));
  VerifyReport r = Verify(*store);
  // The message is evaluated only when the expectation fails, so front() is not called for a
  // report that is Ok.
  EXPECT_TRUE(r.Ok()) << r.problems.front().what;
}

TEST(DiskStoreProcess, AnotherProcessIsRefusedWhileTheFirstHoldsTheDirectory) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the holder is killed" : "the holder exits");
    TempDir tmp;
    const std::string dir = tmp.Sub("store");
    ChildProcess holder(TARN_DISK_STORE_CHILD, {"hold", dir});
    // The child must hold the directory before this process tries it; without this wait the open
    // below could come first and succeed.
    ASSERT_EQ(holder.ReadLine(60s), "open");
    try {
      OpenDiskStore(dir);
      ADD_FAILURE() << "opened a directory another process holds";
    } catch (const IoError& e) {
      EXPECT_EQ(e.Message(), dir + " is in use by another process");
    }
    if (killed) {
      // SIGKILL lets no destructor run, so here the operating system, not the store, gives up the
      // hold. Wait makes sure the process is gone before the directory is opened again.
      holder.Kill(SIGKILL);
      const int status = holder.Wait();
      EXPECT_TRUE(WIFSIGNALED(status));
    } else {
      // The end of its input is the child's signal to close the store, report it and exit with 0.
      holder.CloseStdin();
      EXPECT_EQ(holder.ReadLine(60s), "closed");
      EXPECT_EQ(holder.Wait(), 0);
    }
    auto store = OpenDiskStore(dir);
    EXPECT_EQ(store->Version(), "2");
  }
}

}  // namespace
}  // namespace tarn
