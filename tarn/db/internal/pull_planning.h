// The planning of a pull's passes: which refs of the source and sink
// queues are walked next, and which of them both sides hold. Called by the
// pull's own thread only; pure functions of the two heaps.
#pragma once

#include <cstdint>
#include <vector>

#include "tarn/db/ref_heap.h"
#include "tarn/value/value.h"

namespace tarn::internal {

struct PlannedWork {
  std::vector<Ref> src;  // only the source holds them, as far as the plan saw
  std::vector<Ref> sink;
  std::vector<Ref> com;  // met on both sides
};

struct BurnDownResult {
  std::vector<Ref> tall;
  std::vector<Ref> com;
};

// Takes out of taller every ref taller than `short_height`, then every ref
// of height `short_height`, each either alone (into tall) or matched with an
// equal ref of that height in shorter (into com, and out of shorter). Refs
// come out in HeapOrder, each once: further copies of a ref (several chunks
// refer to one chunk) are dropped, on both sides. The refs of shorter at
// that height are matched in HeapOrder, so every ref both hold at that
// height is found. REQUIRES: tall_height, the height of taller's
// first ref, is not below short_height, that of shorter's. Raises a
// CorruptDataError for two refs to one chunk at one height that are not
// equal (their types differ).
BurnDownResult BurnDown(RefHeap& taller, RefHeap& shorter, uint64_t tall_height,
                        uint64_t short_height);

// The next pass: the refs of the taller queue's greatest height (of both,
// when they are as tall), each source-only, sink-only or common, taken out
// of the queues.
PlannedWork PlanWork(RefHeap& src_q, RefHeap& sink_q);

}  // namespace tarn::internal
