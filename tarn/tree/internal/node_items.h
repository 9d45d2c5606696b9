// Access to the item array a node keeps, for code that copies runs of a
// node's items without an item at a time. Internal to the tree folder.
// Thread-safe (nodes are immutable).
#pragma once

#include "tarn/tree/list_leaf_sequence.h"
#include "tarn/tree/map_leaf_sequence.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/tree/sequence.h"
#include "tarn/tree/set_leaf_sequence.h"

namespace tarn::internal {

// Calls f with node's own array of items (its values, entries or tuples)
// and returns true; returns false without calling f for a node that keeps
// none (a blob leaf), whose items are only had through GetItem.
template <class F>
bool WithNodeItems(const Sequence& node, F&& f) {
  switch (node.SeqKind()) {
    case SequenceKind::kListLeaf:
      f(static_cast<const ListLeafSequence&>(node).Values());
      return true;
    case SequenceKind::kSetLeaf:
      f(static_cast<const SetLeafSequence&>(node).Values());
      return true;
    case SequenceKind::kMapLeaf:
      f(static_cast<const MapLeafSequence&>(node).Entries());
      return true;
    case SequenceKind::kIndexedMeta:
    case SequenceKind::kOrderedMeta:
      f(static_cast<const MetaSequence&>(node).Tuples());
      return true;
    default:
      return false;
  }
}

}  // namespace tarn::internal
