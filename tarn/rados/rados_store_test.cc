// The RADOS store's own behaviour beyond the chunk-store contract: what
// opening refuses, namespaces, and databases over it (commits, reads by
// another client, pulls from and to a disk store).
#include "tarn/rados/rados_store.h"

#include <gtest/gtest.h>
#include <rados/librados.h>

#include <functional>
#include <string>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/collections/blob_build.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/memory_byte_source.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"
#include "tarn/disk/disk_store.h"
#include "tarn/testing/rados_test_cluster.h"
#include "tarn/testing/temp_dir.h"
#include "tools/valuebench/blob_bytes.h"
#include "tools/valuebench/values.h"

namespace tarn {
namespace {

using testutil::TestStoreOptions;
using testutil::UniqueNamespace;

// Sets attribute attr of the root object in namespace ns to value, as an
// older or foreign writer would have left it, straight through librados.
void WriteRootObject(const std::string& conf, const std::string& ns, const std::string& attr,
                     const std::string& value) {
  // An ASSERT here returns from this helper only; the calling test goes on and is marked failed.
  rados_t cluster;
  ASSERT_EQ(rados_create2(&cluster, "ceph", "client.admin", 0), 0);
  ASSERT_EQ(rados_conf_read_file(cluster, conf.c_str()), 0);
  ASSERT_EQ(rados_connect(cluster), 0);
  rados_ioctx_t io;
  ASSERT_EQ(rados_ioctx_create(cluster, testutil::kTestPool, &io), 0);
  // The namespace is state of the I/O context and applies to the operations that follow, so it is
  // set before the write; otherwise the attribute would land on an object of the pool's default
  // namespace.
  rados_ioctx_set_namespace(io, ns.c_str());
  // Setting an attribute creates the object when it is absent, so no separate create is needed.
  // The value goes with its length and without a terminating NUL.
  EXPECT_EQ(rados_setxattr(io, std::string(RadosStore::kRootObject).c_str(), attr.c_str(),
                           value.data(), value.size()),
            0);
  // The context belongs to the connection, so it is destroyed before the connection is shut down.
  rados_ioctx_destroy(io);
  rados_shutdown(cluster);
}

// Runs f and passes only when it raises an E whose message contains needle. The handler for E
// stands before the one for std::exception, which would otherwise catch it first; any other
// standard exception becomes a test failure that shows its message.
template <typename E>
void ExpectRaises(const std::function<void()>& f, const std::string& needle) {
  try {
    f();
    ADD_FAILURE() << "no failure; expected one with \"" << needle << "\"";
  } catch (const E& e) {
    EXPECT_NE(std::string(e.what()).find(needle), std::string::npos) << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "another kind of failure: " << e.what();
  }
}

TEST(RadosStore, OpenRefusesWhatIsNoStoreOfThisVersion) {
  TARN_REQUIRE_TEST_CLUSTER(conf);
  // Each case takes test options with a namespace of its own and changes one field, so a refusal
  // can be put down to that field. The returned lambda copies o, because o is gone by the time
  // ExpectRaises calls it.
  auto with = [&](const std::function<void(RadosStoreOptions&)>& change) {
    RadosStoreOptions o = TestStoreOptions(conf, UniqueNamespace("refuse"));
    change(o);
    return [o] { OpenRadosStore(o); };
  };
  ExpectRaises<InvalidArgumentError>(with([](auto& o) { o.pool = ""; }), "pool");
  ExpectRaises<InvalidArgumentError>(with([](auto& o) { o.max_in_flight = 0; }), "max_in_flight");
  ExpectRaises<InvalidArgumentError>(with([](auto& o) { o.pool = "no-such-pool"; }),
                                     "no pool no-such-pool");
  // The namespace name is fresh, so there is no root object to find, and with creation turned off
  // the open must refuse instead of making one.
  ExpectRaises<InvalidArgumentError>(with([](auto& o) { o.create_if_missing = false; }),
                                     "holds no chunk store");
  ExpectRaises<IoError>(with([](auto& o) { o.conf_path = "/nonexistent/ceph.conf"; }),
                        "/nonexistent/ceph.conf");

  const std::string old_ns = UniqueNamespace("old");
  // Only the version attribute is written and "root" stays absent, so the expected error also
  // shows that a version mismatch is reported ahead of a missing root.
  WriteRootObject(conf, old_ns, std::string(RadosStore::kVersionAttr), "1");
  ExpectRaises<VersionMismatchError>([&] { OpenRadosStore(TestStoreOptions(conf, old_ns)); },
                                     "holds data of version 1; this build reads version 2");

  // An object of the root's name that another program made.
  const std::string foreign_ns = UniqueNamespace("foreign");
  // The object exists but has neither of the store's attributes. It must be refused, not taken for
  // an empty namespace and turned into a store over another program's data.
  WriteRootObject(conf, foreign_ns, "owner", "someone else");
  ExpectRaises<InvalidArgumentError>([&] { OpenRadosStore(TestStoreOptions(conf, foreign_ns)); },
                                     "is not a chunk store");
}

TEST(RadosStore, NamespacesOfOnePoolAreSeparateStores) {
  TARN_REQUIRE_TEST_CLUSTER(conf);
  auto a = OpenRadosStore(TestStoreOptions(conf, UniqueNamespace("a")));
  auto b = OpenRadosStore(TestStoreOptions(conf, UniqueNamespace("b")));
  const Chunk c = NewChunk(std::string("only in a"));
  a->Put(c);
  // Moving a's root makes the root check on b meaningful: if the two namespaces shared a root
  // object, b would now read c's hash instead of the empty one.
  ASSERT_TRUE(a->UpdateRoot(c.Hash(), kEmptyHash));
  EXPECT_FALSE(b->Has(c.Hash()));
  EXPECT_TRUE(b->Get(c.Hash()).IsEmpty());
  EXPECT_TRUE(b->Root().IsEmpty());
  EXPECT_EQ(a->Root(), c.Hash());
  a->Close();
  b->Close();
}

TEST(RadosStore, ClosedStoreRaisesAndClosesOnce) {
  TARN_REQUIRE_TEST_CLUSTER(conf);
  auto s = OpenRadosStore(TestStoreOptions(conf, UniqueNamespace("closed")));
  s->Close();
  // The second Close must return quietly, while the operations below raise on the same closed
  // store.
  s->Close();
  EXPECT_THROW(s->Get(Hash::FromData("x")), InvariantError);
  EXPECT_THROW(s->PutMany({NewChunk(std::string("x"))}), InvariantError);
  EXPECT_THROW(s->UpdateRoot(Hash::FromData("x"), kEmptyHash), InvariantError);
}

// A list of the n consecutive numbers starting at from: Numbers(5, 10) holds 5 to 14. Different
// arguments give different lists, so their hashes tell the commits apart.
Value Numbers(uint64_t from, uint64_t n) {
  std::vector<Value> vs;
  for (uint64_t i = from; i < from + n; ++i) vs.push_back(valuebench::CreateNumber(i));
  return NewList(std::move(vs));
}

// NewMap takes keys and values alternating in one flat vector, so n entries are 2n elements. Key i
// and value i come from the same index, which lets a test look up one string and compute the
// struct it should find.
Value Structs(uint64_t n) {
  std::vector<Value> kvs;
  for (uint64_t i = 0; i < n; ++i) {
    kvs.push_back(valuebench::CreateString(i));
    kvs.push_back(valuebench::CreateStruct(i));
  }
  return NewMap(std::move(kvs));
}

Value SomeBlob(uint64_t bytes) {
  MemoryByteSource source(valuebench::MakeBlobBytes(bytes));
  return NewBlob(source);
}

// Commits through one client; another, opened after, reads every head and
// value, and what each commits next keeps what the other committed.
TEST(RadosDatabase, CommitsAreReadByAnotherClient) {
  TARN_REQUIRE_TEST_CLUSTER(conf);
  const std::string ns = UniqueNamespace("db");
  DatabasePtr db = NewDatabase(OpenRadosStore(TestStoreOptions(conf, ns)));
  const Value list = Numbers(0, 20000), map = Structs(3000), blob = SomeBlob(1 << 20);
  Dataset a = NewDataset(db, "a");
  CommitResult<Dataset> r = a.Commit(list);
  ASSERT_TRUE(r.Ok());
  // Committing through r.value, the dataset the first commit returned, puts the blob on top of the
  // list, so the list's commit becomes the blob commit's parent.
  r = r.value.Commit(blob);
  ASSERT_TRUE(r.Ok());
  a = r.value;
  r = NewDataset(a.Database(), "b").Commit(map);
  ASSERT_TRUE(r.Ok());
  // This handle is taken before the other client commits, so the root its database knows is out of
  // date by the time it is used below.
  const Dataset stale = NewDataset(r.value.Database(), "c");

  DatabasePtr other = NewDatabase(OpenRadosStore(TestStoreOptions(conf, ns)));
  EXPECT_EQ(NewDataset(other, "a").HeadValue().Hash(), blob.Hash());
  EXPECT_EQ(NewDataset(other, "b").HeadValue().Hash(), map.Hash());
  Map m(NewDataset(other, "b").HeadValue());
  EXPECT_EQ(m.Len(), 3000u);
  EXPECT_EQ(m.Get(valuebench::CreateString(1234)).Hash(), valuebench::CreateStruct(1234).Hash());
  // Head is the commit struct, not the value. Its "parents" set holds a Ref to the list's commit,
  // which is read through the second client to show that the history, and not just the newest
  // value, reached the cluster.
  Struct first = NewDataset(other, "a").Head();
  Set parents(first.Get("parents"));
  ASSERT_EQ(parents.Len(), 1u);
  EXPECT_EQ(Struct(other->ReadValue(Ref(parents.First()).TargetHash())).Get("value").Hash(),
            list.Hash());

  CommitResult<Dataset> moved = NewDataset(other, "a").Commit(Numbers(5, 10));
  ASSERT_TRUE(moved.Ok());
  // The first client commits on the root the cluster holds now, keeping
  // the other's commit.
  CommitResult<Dataset> c = stale.Commit(Numbers(7, 10));
  ASSERT_TRUE(c.Ok());
  // The stale commit touched only dataset "c". Had it written its old view of the datasets over
  // the new root, "a" would point at the blob's commit again instead of at moved.
  EXPECT_EQ(NewDataset(c.value.Database(), "a").HeadRef().TargetHash(),
            moved.value.HeadRef().TargetHash());
  db->Close();
  other->Close();
}

// Pulls a history from a disk store into the cluster and from there into a
// new disk store: every head arrives with the same hash, and the copy reads
// back whole.
TEST(RadosDatabase, PullFromDiskIntoTheClusterAndBack) {
  TARN_REQUIRE_TEST_CLUSTER(conf);
  testutil::TempDir tmp;
  DatabasePtr disk = NewDatabase(OpenDiskStore(tmp.Sub("source")));
  Dataset src = NewDataset(disk, "history");
  // Each commit is made on the dataset returned by the one before, which gives a chain of three:
  // the list is the oldest, then the map, and the blob is the head.
  for (const Value& v : {Numbers(0, 30000), Structs(2000), SomeBlob(512 << 10)}) {
    CommitResult<Dataset> r = src.Commit(v);
    ASSERT_TRUE(r.Ok());
    src = r.value;
  }
  const Ref head = src.HeadRef();

  DatabasePtr cluster = NewDatabase(OpenRadosStore(TestStoreOptions(conf, UniqueNamespace("pull"))));
  // The source is src.Database(), the database as it stands after the three commits, rather than
  // the disk handle made before them.
  CommitResult<Dataset> in = NewDataset(cluster, "history").Pull(src.Database(), head, 4);
  ASSERT_EQ(in.status, CommitStatus::kOk);
  EXPECT_EQ(in.value.HeadRef().TargetHash(), head.TargetHash());

  DatabasePtr back = NewDatabase(OpenDiskStore(tmp.Sub("back")));
  // The same head Ref serves for the second pull, because a commit keeps its hash in whichever
  // store it lies.
  CommitResult<Dataset> out = NewDataset(back, "history").Pull(in.value.Database(), head, 4);
  ASSERT_EQ(out.status, CommitStatus::kOk);
  EXPECT_EQ(out.value.HeadRef().TargetHash(), head.TargetHash());
  EXPECT_EQ(out.value.HeadValue().Hash(), src.HeadValue().Hash());
  Struct c = out.value.Head();
  int commits = 1;
  // Walks from the head, already counted as 1, through first parents: the map's commit makes 2 and
  // the list's makes 3, whose empty parents set ends the loop. That leaves c at the oldest commit,
  // so the length check below reads the 30000 numbers.
  for (Set parents(c.Get("parents")); parents.Len() > 0; parents = Set(c.Get("parents"))) {
    c = Struct(out.value.Database()->ReadValue(Ref(parents.First()).TargetHash()));
    ++commits;
  }
  EXPECT_EQ(commits, 3);
  EXPECT_EQ(List(c.Get("value")).Len(), 30000u);
  src.Database()->Close();
  in.value.Database()->Close();
  out.value.Database()->Close();
}

}  // namespace
}  // namespace tarn
