// Cuts chunks that may refer to each other into waves that can each be
// written side by side: every ref of a chunk to another chunk of the list
// names one of an earlier wave, so a wave may go out once the waves before
// it are stored. Chunks keep their order within a wave. A ref to a chunk
// later in the list (one put before what it names) is treated as a ref to
// a chunk outside it.
//
// Decodes each chunk that may hold refs (see IsRefFreeEncoding), with the
// static type cache. A pure function of its argument; safe from any thread.
#pragma once

#include <optional>
#include <vector>

#include "tarn/chunks/chunk.h"

namespace tarn::internal {

// The waves of chunks, or nothing when a chunk does not decode.
std::optional<std::vector<std::vector<Chunk>>> CutIntoWaves(const std::vector<Chunk>& chunks);

}  // namespace tarn::internal
