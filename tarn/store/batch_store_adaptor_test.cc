/*
 * Pins down two properties of the batch store adaptor using a chunk store that counts its calls:
 * operations pass through without buffering, and the version check runs once, with its outcome
 * kept for later calls.
 */
#include <gtest/gtest.h>

#include "tarn/chunks/chunk.h"
#include "tarn/store/batch_store.h"
#include "tarn/store/value_store.h"
#include "tarn/testing/counting_batch_store.h"
#include "tarn/testing/counting_chunk_store.h"
#include "tarn/testing/test_support.h"

namespace tarn {
namespace {

using testutil::CountingChunkStore;
using testutil::Raises;

TEST(BatchStoreAdaptor, PutsAndGetsGoStraightToTheChunkStore) {
  auto cs = std::make_shared<CountingChunkStore>();
  BatchStorePtr bs = NewBatchStoreAdaptor(cs);
  Chunk c = NewChunk(std::string("abc"));
  bs->SchedulePut(c, 1, Hints{});
  // Counted before Flush, so a put held back for batching would fail here.
  EXPECT_EQ(cs->puts, 1);
  EXPECT_EQ(bs->Get(c.Hash()).Data(), "abc");
  EXPECT_TRUE(bs->Get(Hash::FromData("nope")).IsEmpty());
  bs->Flush();
  bs->Close();
  EXPECT_EQ(cs->version_calls, 1);
}

TEST(BatchStoreAdaptor, StoreOfAnotherVersionFailsOnFirstUseAndEveryUseAfter) {
  const char k_message[] = "SDK version 2 incompatible with data of version 1";
  auto cs = std::make_shared<CountingChunkStore>("1");
  BatchStorePtr bs = NewBatchStoreAdaptor(cs);
  Chunk c = NewChunk(std::string("abc"));
  EXPECT_THROW(bs->Get(c.Hash()), VersionMismatchError);
  EXPECT_TRUE(Raises([&] { bs->SchedulePut(c, 1, Hints{}); }, k_message));
  EXPECT_TRUE(Raises([&] { bs->Get(c.Hash()); }, k_message));
  // Three calls raised but the version was asked for once: the later two repeat the remembered
  // mismatch.
  EXPECT_EQ(cs->version_calls, 1);
  EXPECT_EQ(cs->gets, 0);
  EXPECT_EQ(cs->puts, 0);

  // Through a value store: both the first read and the first write fail.
  EXPECT_TRUE(Raises([&] { NewValueStore(cs)->WriteValue(Number(1)); }, k_message));
  // A new value store has nothing cached, so the read reaches the adaptor. c was never stored;
  // without the version check this would return null instead of raising.
  EXPECT_TRUE(Raises([&] { NewValueStore(cs)->ReadValue(c.Hash()); }, k_message));
  EXPECT_EQ(cs->puts, 0);
}

}  // namespace
}  // namespace tarn
