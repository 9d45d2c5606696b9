// MakeChunkFn: turns one closed chunk of items of a tree level into the node
// made of them and the MetaTuple that stands for that node one level up.
// The collections give one for their leaves; meta_sequence.h gives the ones
// for the levels above.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "tarn/tree/meta_tuple.h"
#include "tarn/tree/sequence.h"
#include "tarn/tree/sequence_item.h"

namespace tarn {

// The items are the chunk in order. The function may move them out; the
// caller treats the vector as spent afterwards (clears it and reuses its
// capacity).
using MakeChunkFn =
    std::function<std::pair<MetaTuple, SequencePtr>(std::vector<SequenceItem>& items)>;

}  // namespace tarn
