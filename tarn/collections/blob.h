// Blob: the collection value that holds bytes. Its root is a BlobLeafSequence
// or an IndexedMetaSequence of the Blob kind; its type is BlobType.
//
// A Blob is immutable apart from its hash slot and may be read from any
// number of threads; each walk uses its own cursor. Copies share the tree
// and the hash slot.
#pragma once

#include "tarn/tree/collection.h"
#include "tarn/tree/sequence.h"
#include "tarn/value/value.h"

namespace tarn {

class BlobReader;

class Blob : public Collection {
 public:
  // REQUIRES: v.Kind() == kBlobKind (checked).
  explicit Blob(const Value& v);

  // A new reader at position 0 of the blob's bytes.
  BlobReader Reader() const;

 private:
  explicit Blob(SequencePtr root) : Collection(kBlobKind, std::move(root)) {}
  friend Blob NewBlob(SequencePtr root_);
};

// A Blob over the root sequence, with a fresh hash slot. REQUIRES: root is a
// node of a Blob tree (its type is of kind kBlobKind; checked).
Blob NewBlob(SequencePtr root);

}  // namespace tarn
