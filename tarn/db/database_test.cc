/*
 * Drives commits, deletes and head lookups of a database over in-memory chunk stores, and judges
 * each by its status, the heads the returned database shows and the store's root hash. A commit or
 * delete returns another database object while the receiver keeps its snapshot, so tests go on
 * with the returned one and use the old one as a stale view. Several objects may share one store,
 * whose root is their common state. Where a root hash can't show whether the store was reached, a
 * counting store does, through a hook before the root swap or a count of lookups.
 */
#include "tarn/db/database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn/chunks/memory_store.h"
#include "tarn/codec/encode.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/db/caching_chunk_haver.h"
#include "tarn/db/commit.h"
#include "tarn/store/value_store.h"
#include "tarn/testing/counting_batch_store.h"
#include "tarn/testing/counting_chunk_store.h"
#include "tarn/testing/test_support.h"
#include "tarn/value/type_cache.h"
#include "tarn/value/struct.h"

namespace tarn {
namespace {

using testutil::CountingChunkStore;
using testutil::Raises;

// Builds the commit in memory and writes nothing. A test that uses such a commit as a parent has
// to commit it or write it first, or the reference check refuses the child.
Struct CommitOf(const Value& v, std::vector<Value> parents = {}) {
  return NewCommit().Set("parents", NewSet(std::move(parents))).Set("value", v);
}

// Commits and checks that no error came back.
DatabasePtr CommitOk(const DatabasePtr& db, const std::string& id, const Struct& c) {
  CommitResult<DatabasePtr> r = db->Commit(id, c);
  // EXPECT and not ASSERT, because an ASSERT can't be used in a function that returns a value.
  // After a failure the caller therefore still gets the database that came with the bad status.
  EXPECT_EQ(r.status, CommitStatus::kOk) << CommitStatusText(r.status);
  return r.value;
}

TEST(Commit, TypeValuesAndErrors) {
  const Type* t = CommitType();
  EXPECT_EQ(t->Name(), "Commit");
  const StructDesc& desc = t->struct_desc();
  // Fatal on a mismatch, since the lines below index both fields.
  ASSERT_EQ(desc.Len(), 2u);
  EXPECT_EQ(desc.fields[0].name, "parents");
  EXPECT_EQ(desc.fields[1].name, "value");
  EXPECT_EQ(desc.fields[1].t, ValueType());
  const Type* parents = desc.fields[0].t;
  ASSERT_EQ(parents->Kind(), kSetKind);
  ASSERT_EQ(parents->ElemTypes()[0]->Kind(), kRefKind);
  // The cycle resolves to the commit type itself.
  EXPECT_EQ(parents->ElemTypes()[0]->ElemTypes()[0], t);
  EXPECT_EQ(RefOfCommitType()->ElemTypes()[0], t);

  Struct c = NewCommit();
  EXPECT_EQ(c.Type(), t);
  EXPECT_TRUE(Set(c.Get("parents")).Empty());
  EXPECT_TRUE(c.Get("value").Equals(String("")));
  // A number as value and a non-empty parent set leave the type pointer unchanged, so a commit's
  // type does not depend on its content.
  EXPECT_EQ(CommitOf(Number(1), {NewRef(c)}).Type(), t);
  EXPECT_TRUE(NewMapOfStringToRefOfCommit().Empty());

  EXPECT_STREQ(CommitStatusText(CommitStatus::kOptimisticLockFailed),
               "Optimistic lock failed on database Root update");
  EXPECT_STREQ(CommitStatusText(CommitStatus::kMergeNeeded),
               "Dataset head is not ancestor of commit");
}

TEST(Database, FirstCommitIntoAnEmptyStore) {
  auto cs = NewMemoryStore();
  DatabasePtr db = NewDatabase(cs);
  EXPECT_EQ(cs->Len(), 0u);
  Struct c = CommitOf(Number(1));
  DatabasePtr db2 = CommitOk(db, "ds", c);

  // The root is the hash of a map from dataset name to a ref of the head commit, so the test can
  // compute it without asking the database.
  EXPECT_EQ(cs->Root(), NewMap({String("ds"), NewRef(c)}).Hash());
  std::optional<Ref> r = db2->MaybeHeadRef("ds");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Equals(NewRef(c)));
  EXPECT_TRUE(db2->Head("ds").Equals(c));
  EXPECT_TRUE(db2->HeadRef("ds").Equals(*r));
  // The receiver keeps its snapshot.
  EXPECT_FALSE(db->MaybeHeadRef("ds").has_value());
  EXPECT_TRUE(db->Datasets().Empty());
}

TEST(Database, CommittingTheHeadAgainLeavesTheRootAlone) {
  auto cs = std::make_shared<CountingChunkStore>();
  Struct c = CommitOf(Number(1));
  DatabasePtr db = CommitOk(NewDatabase(cs), "ds", c);
  Hash root = cs->Root();
  bool swapped = false;
  // Armed after the first commit, so it sees the second one alone. The root comparison below would
  // also pass if the root were swapped for an equal one; the flag rules that out.
  cs->before_update_root = [&] { swapped = true; };
  db = CommitOk(db, "ds", c);
  EXPECT_FALSE(swapped);
  EXPECT_EQ(cs->Root(), root);
}

TEST(Database, CommitMustDescendFromTheHead) {
  auto cs = NewMemoryStore();
  Struct c1 = CommitOf(Number(1));
  DatabasePtr db = CommitOk(NewDatabase(cs), "ds", c1);
  Hash root = cs->Root();

  // This commit has no parents, so c1 can't be among its ancestors even though its own content is
  // valid.
  auto [db2, err] = db->Commit("ds", CommitOf(Number(2)));
  EXPECT_EQ(err, CommitStatus::kMergeNeeded);
  EXPECT_EQ(cs->Root(), root);
  // A refused commit still returns a usable database, on which the test carries on.
  ASSERT_NE(db2, nullptr);
  EXPECT_TRUE(db2->Head("ds").Equals(c1));

  // The head as grandparent is found a generation further back.
  Struct c2 = CommitOf(Number(2), {NewRef(c1)});
  // Stores c2 without making it a head. The commit of c3 has to read it back to get from c3
  // through c2 to c1.
  db2->WriteValue(c2);
  Struct c3 = CommitOf(Number(3), {NewRef(c2)});
  DatabasePtr db3 = CommitOk(db2, "ds", c3);
  EXPECT_TRUE(db3->Head("ds").Equals(c3));
}

// A store that does not check names can hold a history that loops; the
// heights of the parents' refs make the walk for the head end.
TEST(Database, AHistoryThatLoopsIsRefusedNotFollowed) {
  auto cs = NewMemoryStore();
  // Names taken from arbitrary bytes instead of the chunks' contents. With content hashes each
  // commit would need the other's hash before its own could be computed.
  const Hash a = Hash::FromData("a", 1), b = Hash::FromData("b", 1);
  auto put_as = [&](const Hash& name, const Struct& c) {
    cs->Put(Chunk(name, EncodeValue(c, nullptr).DataPtr()));
  };
  put_as(a, CommitOf(Number(1), {ConstructRef(RefOfCommitType(), b, 5)}));
  put_as(b, CommitOf(Number(2), {ConstructRef(RefOfCommitType(), a, 5)}));
  // Gives the dataset a head, so that the next commit has an ancestor to look for.
  DatabasePtr db = CommitOk(NewDatabase(cs), "ds", CommitOf(Number(0)));
  Hash root = cs->Root();
  // The walk enters a through a ref of height 6. The parent b at height 5 is below 6 and is
  // followed; b's parent a, again at height 5, is not below 5, and there the walk raises.
  Struct tip = CommitOf(Number(3), {ConstructRef(RefOfCommitType(), a, 6)});
  db->ReadValue(a);  // known to the value store, which checks a commit's refs
  EXPECT_TRUE(Raises([&] { db->Commit("ds", tip); },
                     "commit " + b.ToString() + ": parent " + a.ToString() +
                         " of height 5 is not below the height 5"));
  EXPECT_EQ(cs->Root(), root);
}

// A head that is no commit, or an id NewDataset refuses, once made the
// dataset unreadable and uncommittable for good; now nothing changes.
TEST(Database, RefusesHeadsAndIdsThatWouldBrickADataset) {
  auto cs = NewMemoryStore();
  DatabasePtr db = CommitOk(NewDatabase(cs), "ds", CommitOf(Number(1)));
  const Hash root = cs->Root();
  // Has the field names and field types of a commit and differs in the struct's name, so a check
  // of the fields alone would let it through.
  const Type* other = MakeStructType("Other", {"parents", "value"},
                                     {MakeSetType(MakeRefType(CommitType())), ValueType()});
  const Struct not_a_commit = NewStructWithType(other, {NewSet(), Number(2)});
  struct Case {
    const char* name;
    std::string id;
    Struct commit;
    const char* message;
  };
  // Each message is a part to be found in the error text. For the 1 MiB id that part is the tail,
  // 1 << 20 = 1048576 bytes, as the id itself is cut to its first 64 bytes.
  const std::vector<Case> cases = {
      {"struct of another type", "ds", not_a_commit, "Not a commit: struct Other of another type"},
      {"empty id", "", CommitOf(Number(2)), "Invalid dataset ID: "},
      {"id with a space", "my ds", CommitOf(Number(2)), "Invalid dataset ID: my ds"},
      {"id of invalid UTF-8", "ds\xff", CommitOf(Number(2)), "Invalid dataset ID: \"ds\\xff\""},
      {"id with a tab", "a\tb", CommitOf(Number(2)), "Invalid dataset ID: \"a\\tb\""},
      {"id of 1 MiB", std::string(1 << 20, 'a'), CommitOf(Number(2)), "... (1048576 bytes)"},
  };
  for (const Case& c : cases) {
    const std::string text = testutil::FailureText([&] { db->Commit(c.id, c.commit); });
    EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
    // A tab in an id must show up as a backslash and a t, not as the raw byte.
    EXPECT_EQ(text.find('\t'), std::string::npos) << c.name;
    EXPECT_EQ(cs->Root(), root) << c.name;
  }
  EXPECT_THROW(db->Delete(""), InvalidArgumentError);
  // Uses the very object that raised in all the cases above, which shows that a refusal leaves it
  // able to commit.
  DatabasePtr again = CommitOk(db, "ds", CommitOf(Number(3), {NewRef(db->Head("ds"))}));
  EXPECT_TRUE(again->Head("ds").Get("value").Equals(Number(3)));
}

TEST(Database, StaleObjectCommitsAgainstTheNewestRoot) {
  auto cs = NewMemoryStore();
  DatabasePtr stale = NewDatabase(cs);
  Struct c1 = CommitOf(Number(1));
  DatabasePtr fresh = CommitOk(stale, "ds", c1);
  Struct o1 = CommitOf(String("other"));
  fresh = CommitOk(fresh, "other", o1);
  EXPECT_FALSE(stale->MaybeHeadRef("ds").has_value());

  // The ancestry check runs against c1, the newest head, not the stale
  // snapshot's (none).
  EXPECT_EQ(stale->Commit("ds", CommitOf(Number(2))).status, CommitStatus::kMergeNeeded);
  Struct c2 = CommitOf(Number(2), {NewRef(c1)});
  DatabasePtr next = CommitOk(stale, "ds", c2);
  EXPECT_TRUE(next->Head("ds").Equals(c2));
  // The new datasets map has to start from the newest root. Built from the stale snapshot, which
  // is empty, it would drop "other".
  EXPECT_TRUE(next->Head("other").Equals(o1));
}

TEST(Database, LostRootRaceIsReportedAndNotRetried) {
  auto cs = std::make_shared<CountingChunkStore>();
  DatabasePtr a = NewDatabase(cs);
  DatabasePtr b = NewDatabase(cs);
  // Another writer swaps the root between a's reading it and a's swap.
  cs->before_update_root = [&] { CommitOk(b, "other", CommitOf(String("b"))); };
  // The swap expects the root that was read before the hook ran, and b has moved it since.
  auto [a2, err] = a->Commit("ds", CommitOf(Number(1)));
  EXPECT_EQ(err, CommitStatus::kOptimisticLockFailed);
  // The returned database stands on the root that won: it shows b's dataset and nothing of the
  // lost commit.
  EXPECT_TRUE(a2->MaybeHeadRef("other").has_value());
  EXPECT_FALSE(a2->MaybeHeadRef("ds").has_value());

  // The same commit needs no new parents, because b touched another dataset and "ds" still has no
  // head.
  DatabasePtr a3 = CommitOk(a2, "ds", CommitOf(Number(1)));
  EXPECT_TRUE(a3->MaybeHeadRef("other").has_value());
  EXPECT_TRUE(a3->MaybeHeadRef("ds").has_value());
}

TEST(Database, DeleteDropsTheNameAndAlwaysSwapsTheRoot) {
  auto cs = NewMemoryStore();
  DatabasePtr db = NewDatabase(cs);
  auto [db1, err1] = db->Delete("nothing");
  EXPECT_EQ(err1, CommitStatus::kOk);
  // Deleting an absent name from an empty store still writes an empty map and makes it the root,
  // which is not the same as having no root.
  EXPECT_EQ(cs->Root(), NewMap().Hash());

  db1 = CommitOk(db1, "ds", CommitOf(Number(1)));
  auto [db2, err2] = db1->Delete("ds");
  EXPECT_EQ(err2, CommitStatus::kOk);
  EXPECT_FALSE(db2->MaybeHeadRef("ds").has_value());
  EXPECT_TRUE(db1->MaybeHeadRef("ds").has_value());
  EXPECT_EQ(cs->Root(), NewMap().Hash());
}

TEST(Database, MissingHead) {
  DatabasePtr db = NewDatabase(NewMemoryStore());
  // The Maybe calls answer a missing head with nothing, the plain ones raise.
  EXPECT_FALSE(db->MaybeHead("nope"));
  EXPECT_FALSE(db->MaybeHeadRef("nope"));
  EXPECT_TRUE(Raises([&] { db->Head("nope"); }, "Database \"nope\" has no Head."));
  EXPECT_TRUE(Raises([&] { db->HeadRef("nope"); }, "Database \"nope\" has no Head."));
}

TEST(Database, RootMustNameADatasetsMap) {
  auto cs = NewMemoryStore();
  Ref n = NewValueStore(cs)->WriteValue(Number(1));
  // The second argument is the root expected to be there now; a new store has the empty hash. The
  // root then names a readable chunk that holds a number, not a map.
  ASSERT_TRUE(cs->UpdateRoot(n.TargetHash(), kEmptyHash));
  EXPECT_THROW(NewDatabase(cs)->Datasets(), CorruptDataError);

  auto nowhere = NewMemoryStore();
  // Here the root names a hash under which no chunk was put, which is reported as a different
  // error.
  ASSERT_TRUE(nowhere->UpdateRoot(String("x").Hash(), kEmptyHash));
  EXPECT_THROW(NewDatabase(nowhere)->MaybeHead("ds"), MissingChunkError);
}

TEST(Database, CommitOfAValueReferringToAnUnknownValueRaises) {
  auto cs = NewMemoryStore();
  DatabasePtr db = NewDatabase(cs);
  // NewRef computes the ref from the value without writing it, so the store does not have the 5
  // yet.
  Struct bad = CommitOf(NewList({NewRef(Number(5))}));
  EXPECT_TRUE(Raises([&] { db->Commit("ds", bad); }, "non-existent"));
  EXPECT_TRUE(cs->Root().IsEmpty());
  db->WriteValue(Number(5));
  // The very struct refused above is accepted once its target is written, so a refusal is not
  // remembered.
  CommitOk(db, "ds", bad);
}

TEST(CachingChunkHaver, RemembersEveryAnswer) {
  auto cs = std::make_shared<CountingChunkStore>();
  Chunk c = NewChunk(std::string("abc"));
  CachingChunkHaver cch(cs);
  EXPECT_FALSE(cch.Has(c.Hash()));
  cs->Put(c);
  EXPECT_FALSE(cch.Has(c.Hash()));  // the absent answer stays
  EXPECT_EQ(cs->has_calls, 1);

  CachingChunkHaver fresh(cs);
  EXPECT_TRUE(fresh.Has(c.Hash()));
  EXPECT_TRUE(fresh.Has(c.Hash()));
  // One lookup from cch and one from fresh: the memory belongs to each haver, and the second
  // question to fresh is answered from it.
  EXPECT_EQ(cs->has_calls, 2);
  // CheckCache tells a remembered answer, true here, from a hash that was not asked about, which
  // gives nullopt.
  EXPECT_EQ(fresh.CheckCache(c.Hash()), std::optional<bool>(true));
  EXPECT_EQ(fresh.CheckCache(Hash::FromData("other")), std::nullopt);
  EXPECT_TRUE(NewDatabase(cs)->Has(c.Hash()));
}

TEST(CachingChunkHaver, HasManyAsksTheStoreOnlyForWhatItDoesNotRemember) {
  auto cs = std::make_shared<CountingChunkStore>();
  std::vector<Chunk> chunks;
  std::vector<Hash> hashes;
  std::vector<bool> want;
  // Even numbers go into the store and odd ones don't, so present and absent answers alternate and
  // an answer in the wrong position would show.
  for (int i = 0; i < 40; ++i) {
    chunks.push_back(NewChunk(std::to_string(i)));
    hashes.push_back(chunks.back().Hash());
    want.push_back(i % 2 == 0);
    if (i % 2 == 0) cs->Put(chunks.back());
  }
  CachingChunkHaver cch(cs);
  EXPECT_TRUE(cch.Has(hashes[0]));
  EXPECT_EQ(cch.HasMany(hashes), want);
  // The count is of hashes, not of calls: 1 for Has and 39 for HasMany make 40.
  EXPECT_EQ(cs->has_calls, 40);  // hashes[0] was remembered
  // Chunk 1 was absent when asked about. Its remembered false must outlive the Put, or the result
  // below would differ from want.
  cs->Put(chunks[1]);
  EXPECT_EQ(cch.HasMany(hashes), want);  // every answer remembered, absences too
  EXPECT_EQ(cs->has_calls, 40);
  EXPECT_TRUE(cch.HasMany({}).empty());
}

}  // namespace
}  // namespace tarn
