/*
 * Goes through the list once, putting each chunk one wave past the latest wave among the earlier
 * chunks it refers to, or in wave 0 when there is none, with wave_of remembering the results by
 * hash.
 */
#include "tarn/remote/internal/write_waves.h"

#include <algorithm>

#include "absl/container/flat_hash_map.h"
#include "tarn/base/error.h"
#include "tarn/codec/decode.h"
#include "tarn/remote/internal/ref_free.h"
#include "tarn/value/value.h"

namespace tarn::internal {

std::optional<std::vector<std::vector<Chunk>>> CutIntoWaves(const std::vector<Chunk>& chunks) {
  absl::flat_hash_map<Hash, size_t, std::hash<Hash>> wave_of;
  wave_of.reserve(chunks.size());
  std::vector<std::vector<Chunk>> waves;
  std::vector<Ref> refs;
  for (const Chunk& c : chunks) {
    size_t wave = 0;
    if (!IsRefFreeEncoding(c.Data())) {
      Value v;
      try {
        v = DecodeValue(c, nullptr);
      } catch (const Error&) {
        return std::nullopt;
      }
      if (v.IsNull()) return std::nullopt;
      refs.clear();
      v.AppendChunks(&refs);
      for (const Ref& r : refs) {
        if (auto it = wave_of.find(r.TargetHash()); it != wave_of.end()) {
          // Refs to chunks in waves 0 and 2 give wave 3.
          wave = std::max(wave, it->second + 1);
        }
      }
    }
    // For a repeated chunk, emplace keeps the wave of its first occurrence.
    wave_of.emplace(c.Hash(), wave);
    if (waves.size() <= wave) waves.resize(wave + 1);
    waves[wave].push_back(c);
  }
  return waves;
}

}  // namespace tarn::internal
