#include "tarn/tree/collection.h"

#include "tarn/base/assertions.h"
#include "tarn/tree/sequence_cursor.h"
#include "tarn/value/type.h"

namespace tarn {

namespace {

void checkCollection(const Value& v, const char* what) {
  if (v.IsNull()) Chk.Fail(Sprintf("%s: the null value is not a collection", what));
  if (!IsCollectionKind(v.Kind())) {
    Chk.Fail(Sprintf("%s: a value of kind %s is not a collection", what, KindToString(v.Kind()).c_str()));
  }
}

}  // namespace

Collection::Collection(const Value& v) : Value(v) { checkCollection(v, "Collection"); }

Collection::Collection(TarnKind kind, sequencePtr root)
    : Value(root ? root->Type() : nullptr, std::make_shared<const CollectionNode>(root)) {
  if (root == nullptr) Chk.Fail(Sprintf("new %s: no root sequence", KindToString(kind).c_str()));
  const sequenceKind sk = root->seqKind();
  const bool shapeFits = kind == ListKind   ? sk == sequenceKind::listLeaf || sk == sequenceKind::indexedMeta
                         : kind == SetKind  ? sk == sequenceKind::setLeaf || sk == sequenceKind::orderedMeta
                         : kind == MapKind  ? sk == sequenceKind::mapLeaf || sk == sequenceKind::orderedMeta
                         : kind == BlobKind ? sk == sequenceKind::blobLeaf || sk == sequenceKind::indexedMeta
                                            : false;
  if (!shapeFits || root->Type() == nullptr || root->Type()->Kind() != kind) {
    Chk.Fail(Sprintf("new %s: the root is a %s of another collection kind", KindToString(kind).c_str(),
                           sequenceKindName(root->seqKind())));
  }
}

const sequencePtr& collectionSequence(const Value& v) {
  checkCollection(v, "collectionSequence");
  return v.node<CollectionNode>().seq;
}

void collectionChunks(const Value& v, RefSlice* out) { collectionSequence(v)->AppendChunks(out); }

ValueSlice collectionChildValues(const Value& v) {
  const sequencePtr& seq = collectionSequence(v);
  ValueSlice out;
  switch (v.Kind()) {
    case ListKind: {
      out.reserve(seq->numLeaves());
      cursorPtr cur = newCursorAtIndex(seq, 0);
      cur->iterValues([&](const Value& e) {
        out.push_back(e);
        return false;
      });
      break;
    }
    case SetKind: {
      out.reserve(seq->numLeaves());
      cursorPtr cur = newCursorAt(seq, emptyKey, false, false);
      cur->iterValues([&](const Value& e) {
        out.push_back(e);
        return false;
      });
      break;
    }
    case MapKind: {
      out.reserve(2 * seq->numLeaves());
      cursorPtr cur = newCursorAt(seq, emptyKey, false, false);
      cur->iterEntries([&](const mapEntry& e) {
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

}  // namespace tarn
