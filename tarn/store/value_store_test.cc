#include "tarn/store/value_store.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_format.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/collections/list.h"
#include "tarn/testing/counting_batch_store.h"
#include "tarn/testing/counting_chunk_store.h"
#include "tarn/testing/test_support.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::CountingBatchStore;
using testutil::CountingChunkStore;
using testutil::FailureText;
using testutil::Raises;

const char kMissing[] = "Attempted to write Value containing Ref to non-existent object.";

// A list of numbers long enough to be cut into several chunks.
List Numbers(int n, int offset = 0) {
  std::vector<Value> vs;
  for (int i = 0; i < n; i++) vs.push_back(Number(offset + i));
  return NewList(std::move(vs));
}

struct Fixture {
  std::shared_ptr<CountingChunkStore> cs = std::make_shared<CountingChunkStore>();
  std::shared_ptr<CountingBatchStore> bs = std::make_shared<CountingBatchStore>(cs);
  ValueStorePtr vs = NewValueStore(bs);
};

TEST(ValueStore, WritingTheSameValueTwiceSchedulesOnePut) {
  Fixture f;
  Ref a = f.vs->WriteValue(String("hello"));
  Ref b = f.vs->WriteValue(String("hello"));
  EXPECT_TRUE(a.Equals(b));
  EXPECT_EQ(a.TargetHash(), String("hello").Hash());
  EXPECT_EQ(a.Type(), MakeRefType(StringType()));
  EXPECT_EQ(f.bs->puts, 1);
  EXPECT_EQ(f.bs->gets, 0);
}

// A batch write is the single writes in order: values without refs are
// stored together, once each, and a value with refs is checked against
// everything before it; a failure leaves the values before it stored.
TEST(ValueStore, WriteValuesActsAsWriteValueOfEachInOrder) {
  Fixture f;
  f.vs->WriteValue(String("old"));
  const Value holder = NewList({NewRef(String("new"))});
  const Value dangling = NewList({NewRef(Number(404))});
  const std::vector<Value> batch = {String("new"), String("old"), String("new"), holder,
                                    Number(7),     dangling,      Number(8)};
  std::string text = FailureText([&] { f.vs->WriteValues(batch); });
  EXPECT_NE(text.find(kMissing), std::string::npos) << text;
  // "old" was there; "new" once, the holder of a ref to it, 7; not 8.
  EXPECT_EQ(f.bs->puts, 4);
  for (const Value& v : std::vector<Value>{String("new"), holder, Number(7)})
    EXPECT_TRUE(f.vs->IsPresent(v.Hash()));
  EXPECT_FALSE(f.vs->IsPresent(Number(8).Hash()));
  EXPECT_FALSE(f.vs->IsPresent(dangling.Hash()));

  EXPECT_THROW(f.vs->WriteValues(std::vector<Value>{Number(9), Value()}), InvariantError);
  EXPECT_TRUE(f.vs->IsPresent(Number(9).Hash()));
  EXPECT_EQ(f.bs->gets, 0);
}

TEST(ValueStore, RefHeightIsOneMoreThanTheTallestRefInside) {
  Fixture f;
  Ref r1 = f.vs->WriteValue(Number(1));
  EXPECT_EQ(r1.Height(), 1u);
  Ref r2 = f.vs->WriteValue(NewList({r1}));
  EXPECT_EQ(r2.Height(), 2u);
  // A ref's own chunks are the ref itself.
  Ref r3 = f.vs->WriteValue(r2);
  EXPECT_EQ(r3.Height(), 3u);
  Value mixed = NewList({r1, r3, Number(5)});
  Ref r4 = f.vs->WriteValue(mixed);
  EXPECT_EQ(r4.Height(), 4u);
  EXPECT_EQ(f.bs->LastRefHeight(), 4u);
  EXPECT_TRUE(r4.Equals(NewRef(mixed)));
}

TEST(ValueStore, NullValueIsRefused) {
  Fixture f;
  EXPECT_THROW(f.vs->WriteValue(Value()), InvariantError);
  EXPECT_EQ(f.bs->puts, 0);
}

TEST(ValueStore, RefToUnknownValueIsRefusedAndTheStoreStaysUsable) {
  Fixture f;
  Ref dangling = NewRef(Number(42));
  Value holder = NewList({dangling});
  std::string text = FailureText([&] { f.vs->WriteValue(holder); });
  EXPECT_NE(text.find(kMissing), std::string::npos) << text;
  std::string caller =
      absl::StrFormat("%s\n, contains ref %s, which points to a non-existent Value.",
                      holder.Hash().ToString(), dangling.TargetHash().ToString());
  EXPECT_NE(text.find(caller), std::string::npos) << text;
  EXPECT_EQ(f.bs->puts, 0);

  f.vs->WriteValue(Number(42));
  f.vs->WriteValue(holder);
  EXPECT_EQ(f.bs->puts, 2);
}

TEST(ValueStore, RefToValueOfAnotherTypeIsRefused) {
  Fixture f;
  Ref r = f.vs->WriteValue(Number(1));
  Ref wrong = ConstructRef(MakeRefType(StringType()), r.TargetHash(), 1);
  Value holder = NewList({wrong});
  EXPECT_THROW(f.vs->WriteValue(holder), InvalidArgumentError);
  std::string want = "Value to write contains ref " + r.TargetHash().ToString() +
                     ", which points to a value of a different type: " + NumberType()->Describe() +
                     " != " + StringType()->Describe();
  EXPECT_TRUE(Raises([&] { f.vs->WriteValue(holder); }, want)) << want;
  EXPECT_EQ(f.bs->puts, 1);
  f.vs->WriteValue(NewList({r}));
  EXPECT_EQ(f.bs->puts, 2);
}

TEST(ValueStore, InMemoryCollectionIsWrittenChunkByChunkAndReadBackWhole) {
  Fixture f;
  List l = Numbers(5000);
  ASSERT_TRUE(l.Sequence()->IsMeta());
  Ref r = f.vs->WriteValue(l);
  int written = f.bs->puts;
  EXPECT_GT(written, 2);
  EXPECT_EQ(static_cast<int>(f.cs->inner.Len()), written);
  // A value known present costs no store access at all.
  f.vs->WriteValue(l);
  EXPECT_EQ(f.bs->puts, written);
  EXPECT_EQ(f.bs->gets, 0);

  ValueStorePtr fresh = NewValueStore(f.cs);
  List back(fresh->ReadValue(r.TargetHash()));
  ASSERT_EQ(back.Len(), 5000u);
  EXPECT_EQ(back.Hash(), l.Hash());
  uint64_t next = 0;
  back.IterAll([&](const Value& v, uint64_t i) {
    EXPECT_EQ(i, next);
    EXPECT_TRUE(v.Equals(Number(static_cast<double>(next))));
    next++;
  });
  EXPECT_EQ(next, 5000u);
}

TEST(ValueStore, FreshStoreMustReadTargetsBeforeReferringToThem) {
  auto cs = NewMemoryStore();
  Ref r = NewValueStore(cs)->WriteValue(Number(7));
  Value holder = NewList({r});

  ValueStorePtr fresh = NewValueStore(cs);
  EXPECT_TRUE(Raises([&] { fresh->WriteValue(holder); }, kMissing));
  EXPECT_TRUE(Raises([&] { fresh->ChunkHintsFromCache(holder); }, kMissing));
  fresh->EnsureChunksInCache(holder);
  EXPECT_EQ(fresh->WriteValue(holder).TargetHash(), holder.Hash());

  // EnsureChunksInCache fails the same way when the target exists nowhere.
  EXPECT_TRUE(Raises([&] { fresh->EnsureChunksInCache(NewList({NewRef(Number(8))})); }, kMissing));
}

TEST(ValueStore, ReadingAParentMakesItsChildrenKnownWithTheParentAsHint) {
  auto cs = std::make_shared<CountingChunkStore>();
  List l = Numbers(5000);
  Ref r = NewValueStore(cs)->WriteValue(l);
  std::vector<Ref> kids = l.Chunks();
  ASSERT_GT(kids.size(), 1u);
  List holder = NewList({kids[0], kids[1]});
  ASSERT_FALSE(holder.Sequence()->IsMeta());

  // Reading a child first names the child itself; reading the parent
  // afterwards makes the parent the hint.
  auto bs = std::make_shared<CountingBatchStore>(cs);
  ValueStorePtr vs = NewValueStore(bs);
  ASSERT_FALSE(vs->ReadValue(kids[0].TargetHash()).IsNull());
  ASSERT_FALSE(vs->ReadValue(r.TargetHash()).IsNull());
  // A child read again keeps its parent as hint.
  ASSERT_FALSE(vs->ReadValue(kids[1].TargetHash()).IsNull());

  int gets = bs->gets;
  EXPECT_EQ(vs->ChunkHintsFromCache(holder), Hints{r.TargetHash()});
  vs->WriteValue(holder);
  EXPECT_EQ(bs->gets, gets);
  EXPECT_EQ(bs->LastHints(), Hints{r.TargetHash()});
}

// Reads are taken into the table in the order they happened, however many
// of them come before the table is next used.
TEST(ValueStore, ManyReadsAreRecordedInTheirOrder) {
  auto cs = NewMemoryStore();
  ValueStorePtr writer = NewValueStore(cs);
  List l = Numbers(5000);
  Ref parent = writer->WriteValue(l);
  std::vector<Ref> kids = l.Chunks();
  ASSERT_GT(kids.size(), 1u);
  // More holders than reads may wait, each of one string.
  std::vector<Hash> strings, holders;
  for (size_t i = 0; i < ValueStore::kMaxPendingReads + 100; i++) {
    Ref s = writer->WriteValue(String(std::to_string(i)));
    strings.push_back(s.TargetHash());
    holders.push_back(writer->WriteValue(NewList({s})).TargetHash());
  }

  ValueStorePtr vs = NewValueStore(cs);
  ASSERT_FALSE(vs->ReadValue(kids[0].TargetHash()).IsNull());
  ASSERT_FALSE(vs->ReadValue(strings[0]).IsNull());
  for (const Hash& h : holders) ASSERT_FALSE(vs->ReadValue(h).IsNull());
  ASSERT_FALSE(vs->ReadValue(parent.TargetHash()).IsNull());
  ASSERT_FALSE(vs->ReadValue(kids[1].TargetHash()).IsNull());

  // A child that was read first named itself until its parent was read.
  for (const Ref& kid : kids) EXPECT_EQ(vs->Check(kid.TargetHash())->Hint(), parent.TargetHash());
  EXPECT_EQ(vs->Check(parent.TargetHash())->Hint(), parent.TargetHash());
  for (size_t i = 0; i < holders.size(); i++) {
    ASSERT_EQ(vs->Check(holders[i])->Hint(), holders[i]);
    ASSERT_EQ(vs->Check(strings[i])->Hint(), holders[i]);
  }
}

TEST(ValueStore, AbsenceIsRememberedUntilTheStoreItselfLearnsOtherwise) {
  auto cs = std::make_shared<CountingChunkStore>();
  ValueStorePtr reader = NewValueStore(cs);
  Hash h = Number(9).Hash();
  EXPECT_TRUE(reader->ReadValue(h).IsNull());
  EXPECT_EQ(cs->gets, 1);

  NewValueStore(cs)->WriteValue(Number(9));
  EXPECT_TRUE(reader->ReadValue(h).IsNull());
  EXPECT_EQ(cs->gets, 1);
  EXPECT_TRUE(NewValueStore(cs)->ReadValue(h).Equals(Number(9)));

  // Its own write is not hidden by the earlier miss.
  reader->WriteValue(Number(9));
  EXPECT_TRUE(reader->ReadValue(h).Equals(Number(9)));
}

TEST(ValueStore, DecodedValuesAreCachedUnlessLargerThanTheBudget) {
  auto cs = NewMemoryStore();
  ValueStorePtr writer = NewValueStore(cs);
  Ref small = writer->WriteValue(String("small"));
  Ref big = writer->WriteValue(String(std::string(ValueStore::kValueCacheBytes, 'x')));

  auto bs = std::make_shared<CountingBatchStore>(cs);
  ValueStorePtr vs = NewValueStore(bs);
  for (int i = 0; i < 2; i++)
    EXPECT_TRUE(vs->ReadValue(small.TargetHash()).Equals(String("small")));
  EXPECT_EQ(bs->gets, 1);
  for (int i = 0; i < 2; i++) {
    Value v = vs->ReadValue(big.TargetHash());
    ASSERT_FALSE(v.IsNull());
    EXPECT_EQ(String(v).value().size(), ValueStore::kValueCacheBytes);
  }
  EXPECT_EQ(bs->gets, 3);
}

// A batch read gives what single reads give and teaches the store the same,
// taking the batch store once for the chunks it lacks; it stops, without
// raising, before a hash with no value, a malformed chunk or a remembered
// absence.
TEST(ValueStore, ReadValuesActsAsReadValueOfEachUpToTheFirstFailure) {
  auto cs = std::make_shared<CountingChunkStore>();
  List l = Numbers(5000);
  NewValueStore(cs)->WriteValue(l);
  std::vector<Ref> kids = l.Chunks();
  ASSERT_GE(kids.size(), 4u);
  const Chunk malformed = NewChunk(std::string("\x7f\x01"));
  cs->Put(malformed);
  const Hash absent = Number(123456).Hash();
  auto kid = [&](size_t i) { return kids[i].TargetHash(); };

  auto bs = std::make_shared<CountingBatchStore>(cs);
  ValueStorePtr vs = NewValueStore(bs);
  ValueStorePtr single = NewValueStore(cs);

  std::vector<Hash> hs = {kid(0), kid(1), kid(0), malformed.Hash(), kid(2)};
  std::vector<Value> out(hs.size());
  ASSERT_EQ(vs->ReadValues(hs, out.data()), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(out[i].Equals(single->ReadValue(hs[i]))) << i;
  EXPECT_FALSE(FailureText([&] { vs->ReadValue(malformed.Hash()); }).empty());

  hs = {kid(2), absent, kid(3)};
  EXPECT_EQ(vs->ReadValues(hs, out.data()), 1u);
  EXPECT_TRUE(out[0].Equals(single->ReadValue(kid(2))));
  EXPECT_TRUE(vs->ReadValue(absent).IsNull());
  hs = {kid(3), absent};
  EXPECT_EQ(vs->ReadValues(hs, out.data()), 1u);

  // What was read is cached and known: writing refs to it reads nothing.
  const int gets = bs->gets;
  hs = {kid(0), kid(1), kid(2), kid(3)};
  EXPECT_EQ(vs->ReadValues(hs, out.data()), 4u);
  List holder = NewList({kids[0], kids[1], kids[2]});
  EXPECT_EQ(vs->ChunkHintsFromCache(holder), (Hints{kid(0), kid(1), kid(2)}));
  vs->WriteValue(holder);
  EXPECT_EQ(bs->gets, gets);
  EXPECT_TRUE(vs->ReadValues({}, out.data()) == 0u);
}

TEST(ValueStore, ValuesOutliveTheirStore) {
  auto cs = NewMemoryStore();
  List l = Numbers(5000);
  Ref r = NewValueStore(cs)->WriteValue(l);
  Value back = NewValueStore(cs)->ReadValue(r.TargetHash());  // the store is gone at once
  uint64_t n = 0;
  List(back).IterAll([&](const Value&, uint64_t) { n++; });
  EXPECT_EQ(n, 5000u);
}

TEST(ValueStore, ChunkCacheEntryKinds) {
  ChunkCacheEntry present = ChunkCacheEntry::PresentChunk(NumberType());
  EXPECT_TRUE(present.Present());
  EXPECT_TRUE(present.Hint().IsEmpty());
  EXPECT_EQ(present.Type(), NumberType());

  Hash hint = String("parent").Hash();
  ChunkCacheEntry hinted = ChunkCacheEntry::HintedChunk(StringType(), hint);
  EXPECT_TRUE(hinted.Present());
  EXPECT_EQ(hinted.Hint(), hint);
  EXPECT_EQ(hinted.Type(), StringType());

  ChunkCacheEntry absent = ChunkCacheEntry::AbsentChunk();
  EXPECT_FALSE(absent.Present());
  EXPECT_TRUE(absent.Hint().IsEmpty());
  EXPECT_TRUE(
      Raises([&] { absent.Type(); }, "Not reached. Should never call Type() on an absentChunk."));
}

// Several threads write and read through one store at once: shared values
// written by every thread, private chains of refs, and reads of values the
// other threads wrote before the race began.
TEST(ValueStoreConcurrent, ReadersAndWritersShareOneStore) {
  auto cs = NewMemoryStore();
  ValueStorePtr vs = NewValueStore(cs);
  std::vector<Ref> pre_written;
  for (int i = 0; i < 8; i++)
    pre_written.push_back(NewValueStore(cs)->WriteValue(Numbers(1500, i)));

  constexpr int kThreads = 8, kRounds = 20;
  std::vector<std::vector<Ref>> chains(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      Ref prev = vs->WriteValue(Number(-1));
      for (int i = 0; i < kRounds; i++) {
        vs->WriteValue(Numbers(300, i));  // the same values from every thread
        Value link = NewList({prev, Number(t * 1000 + i)});
        prev = vs->WriteValue(link);
        chains[t].push_back(prev);
        Value pre = vs->ReadValue(pre_written[(t + i) % pre_written.size()].TargetHash());
        EXPECT_EQ(List(pre).Len(), 1500u);
        EXPECT_TRUE(vs->ReadValue(prev.TargetHash()).Equals(link));
      }
    });
  }
  for (std::thread& th : threads) th.join();

  ValueStorePtr check = NewValueStore(cs);
  for (int t = 0; t < kThreads; t++) {
    for (const Ref& r : chains[t]) EXPECT_FALSE(check->ReadValue(r.TargetHash()).IsNull());
  }
}

}  // namespace
}  // namespace tarn
