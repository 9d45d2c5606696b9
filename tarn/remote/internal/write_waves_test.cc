#include "tarn/remote/internal/write_waves.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/codec/decode.h"
#include "tarn/collections/list.h"
#include "tarn/store/value_store.h"
#include "tarn/testing/chunk_graph.h"

namespace tarn::internal {
namespace {

// The chunks of a three-level list of refs to strings, children before
// parents, as a writer puts them: each chunk's refs into the list lie in
// earlier waves, and the levels go out as few waves as they need.
TEST(CutIntoWaves, EveryRefIntoTheListNamesAnEarlierWave) {
  auto cs = NewMemoryStore();
  ValueStorePtr vs = NewValueStore(cs);
  std::vector<Value> refs;
  for (int i = 0; i < 20000; i++) refs.push_back(vs->WriteValue(String("v" + std::to_string(i))));
  const Ref root = vs->WriteValue(NewList(refs));
  vs->Flush();
  std::vector<Chunk> chunks;
  for (const Hash& h : testutil::ReachableChunks(*cs, root.TargetHash())) {
    chunks.push_back(cs->Get(h));
  }

  std::optional<std::vector<std::vector<Chunk>>> waves = CutIntoWaves(chunks);
  ASSERT_TRUE(waves.has_value());
  absl::flat_hash_map<Hash, size_t, std::hash<Hash>> wave_of;
  for (size_t w = 0; w < waves->size(); w++) {
    for (const Chunk& c : (*waves)[w]) EXPECT_TRUE(wave_of.emplace(c.Hash(), w).second);
  }
  EXPECT_EQ(wave_of.size(), chunks.size());
  for (const Chunk& c : chunks) {
    for (const Ref& r : DecodeValue(c, nullptr).Chunks()) {
      EXPECT_LT(wave_of.at(r.TargetHash()), wave_of.at(c.Hash())) << c.Hash().ToString();
    }
  }
  // Strings, list leaves, then the meta levels up to the root alone.
  EXPECT_GE(waves->size(), 3u);
  EXPECT_GT(waves->front().size(), 20000u - 1);
  EXPECT_EQ(waves->back().size(), 1u);

  // A chunk that does not decode leaves the order to the caller.
  chunks.insert(chunks.begin(), NewChunk(std::string("\x09\xff\xff", 3)));
  EXPECT_FALSE(CutIntoWaves(chunks).has_value());
}

}  // namespace
}  // namespace tarn::internal
