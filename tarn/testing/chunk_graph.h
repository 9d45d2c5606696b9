// Test helper: the chunks reachable from a root hash in a chunk store, found
// by decoding each chunk and following its refs.
#pragma once

#include <unordered_set>
#include <utility>
#include <vector>

#include "tarn/chunks/chunk_store.h"
#include "tarn/codec/decode.h"
#include "tarn/hash/hash.h"
#include "tarn/value/value.h"

namespace tarn::testutil {

// Every chunk reachable from root in cs, root included, each once,
// children before their parents. Raises when a chunk is missing.
inline std::vector<Hash> ReachableChunks(ChunkStore& cs, const Hash& root) {
  std::vector<Hash> out;
  std::unordered_set<Hash> seen{root};
  // Each entry: a chunk and its refs not visited yet.
  std::vector<std::pair<Hash, std::vector<Ref>>> stack;
  auto refs_of = [&](const Hash& h) {
    Chunk c = cs.Get(h);
    if (c.IsEmpty()) throw MissingChunkError("test walk: missing chunk " + h.ToString());
    return DecodeValue(c, nullptr).Chunks();
  };
  stack.emplace_back(root, refs_of(root));
  while (!stack.empty()) {
    auto& [h, refs] = stack.back();
    if (refs.empty()) {
      out.push_back(h);
      stack.pop_back();
      continue;
    }
    const Hash next = refs.back().TargetHash();
    refs.pop_back();
    if (seen.insert(next).second) stack.emplace_back(next, refs_of(next));
  }
  return out;
}

inline std::unordered_set<Hash> ReachableSet(ChunkStore& cs, const Hash& root) {
  std::vector<Hash> v = ReachableChunks(cs, root);
  return {v.begin(), v.end()};
}

}  // namespace tarn::testutil
