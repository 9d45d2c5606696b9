/*
 * Wraps the root of a chunk tree in a value handle and walks such trees. A handle is made either
 * from an existing value, whose node it then shares, or from a root sequence, which gets a new
 * node once its kind and type are found to fit. The free functions take a plain Value, check that
 * it is a collection and go through its root. Listing the child values loads the tree with a
 * cursor: by index for lists, by key for sets and maps.
 */
#include "tarn/tree/collection.h"

#include <algorithm>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/tree/sequence_cursor.h"
#include "tarn/value/internal/value_ops.h"
#include "tarn/value/type.h"

namespace tarn {

namespace {

// Null is ruled out first, so that it gets its own message and Kind() is asked of real values
// only.
void CheckCollection(const Value& v, const char* what) {
  if (v.IsNull()) Chk.Fail(absl::StrFormat("%s: the null value is not a collection", what));
  if (!IsCollectionKind(v.Kind())) {
    Chk.Fail(absl::StrFormat("%s: a value of kind %s is not a collection", what,
                             KindToString(v.Kind()).c_str()));
  }
}

}  // namespace

Collection::Collection(const Value& v) : Value(v) { CheckCollection(v, "Collection"); }

// The base is initialised before the body can check root, hence the null test in the initialiser.
// The node takes a copy of the pointer because the checks below still read root.
Collection::Collection(TarnKind kind, SequencePtr root)
    : Value(root ? root->Type() : nullptr, std::make_shared<const CollectionNode>(root)) {
  if (root == nullptr)
    Chk.Fail(absl::StrFormat("new %s: no root sequence", KindToString(kind).c_str()));
  const SequenceKind sk = root->SeqKind();
  // Lists and blobs have indexed inner nodes, sets and maps ordered ones. An inner node alone
  // can't tell List from Blob, so the type's kind is compared as well.
  const bool shape_fits =
      kind == kListKind   ? sk == SequenceKind::kListLeaf || sk == SequenceKind::kIndexedMeta
      : kind == kSetKind  ? sk == SequenceKind::kSetLeaf || sk == SequenceKind::kOrderedMeta
      : kind == kMapKind  ? sk == SequenceKind::kMapLeaf || sk == SequenceKind::kOrderedMeta
      : kind == kBlobKind ? sk == SequenceKind::kBlobLeaf || sk == SequenceKind::kIndexedMeta
                          : false;
  if (!shape_fits || root->Type() == nullptr || root->Type()->Kind() != kind) {
    Chk.Fail(absl::StrFormat("new %s: the root is a %s of another collection kind",
                             KindToString(kind).c_str(), SequenceKindName(root->SeqKind())));
  }
}

// The reference points into v's node, so it must not outlive the last handle on that node.
const SequencePtr& CollectionSequence(const Value& v) {
  CheckCollection(v, "collectionSequence");
  return v.node<CollectionNode>().seq;
}

void CollectionChunks(const Value& v, std::vector<Ref>* out) {
  CollectionSequence(v)->AppendChunks(out);
}

size_t UpfrontItems(uint64_t claimed) {
  // The leaf counts of a tree read from a store are what its nodes claim,
  // and only reading the leaves shows them true: room is made for at most
  // this many items before any is read, and the rest as they come.
  constexpr uint64_t kMaxUpfrontItems = 1 << 16;
  // A claim of 20000 gives 20000, while a claim of 1000000 gives 65536.
  return static_cast<size_t>(std::min(claimed, kMaxUpfrontItems));
}

std::vector<Value> CollectionChildValues(const Value& v) {
  const SequencePtr& seq = CollectionSequence(v);
  std::vector<Value> out;
  switch (v.Kind()) {
    case kListKind: {
      out.reserve(UpfrontItems(seq->NumLeaves()));
      CursorPtr cur = NewCursorAtIndex(seq, 0);
      cur->ExpectLongWalk();
      cur->IterValues([&](const Value& e) {
        out.push_back(e);
        // Returning false lets the walk go on to the next element.
        return false;
      });
      break;
    }
    case kSetKind: {
      out.reserve(UpfrontItems(seq->NumLeaves()));
      CursorPtr cur = NewCursorAt(seq, kEmptyKey, false, false);
      cur->ExpectLongWalk();
      cur->IterValues([&](const Value& e) {
        out.push_back(e);
        return false;
      });
      break;
    }
    case kMapKind: {
      // An entry yields two values, so 3 entries ask for room for 6.
      out.reserve(UpfrontItems(2 * seq->NumLeaves()));
      CursorPtr cur = NewCursorAt(seq, kEmptyKey, false, false);
      cur->ExpectLongWalk();
      cur->IterEntries([&](const MapEntry& e) {
        out.push_back(e.key);
        out.push_back(e.value);
        return false;
      });
      break;
    }
    default:  // a blob has no child values
      break;
  }
  return out;
}

Collection NewCollection(SequencePtr root) {
  Chk.True(root != nullptr, "NewCollection of no sequence");
  // Read in a statement of its own: as an argument beside std::move(root) it could be evaluated
  // after root was emptied.
  TarnKind kind = root->Type()->Kind();
  return Collection(kind, std::move(root));
}

}  // namespace tarn
