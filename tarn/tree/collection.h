// Collection: what List, Set, Map and Blob share. A collection value is a
// handle on the root sequence of its chunk tree; its type is the root's
// Type() and its hash slot lives in the node, shared by every copy.
// Collections are immutable apart from the hash slot and may be read from
// any number of threads.
#pragma once

#include <cstdint>
#include <memory>

#include "tarn/tree/sequence.h"
#include "tarn/value/value.h"

namespace tarn {

struct CollectionNode : HashedNode {
  explicit CollectionNode(SequencePtr seq) : seq(std::move(seq)) {}
  SequencePtr seq;
};

// True for kListKind, kSetKind, kMapKind and kBlobKind.
constexpr bool IsCollectionKind(uint8_t k) {
  return k == kListKind || k == kSetKind || k == kMapKind || k == kBlobKind;
}

class Collection : public Value {
 public:
  // REQUIRES: v is a List, Set, Map or Blob (checked).
  explicit Collection(const Value& v);

  // Leaf items: elements, entries or bytes.
  uint64_t Len() const { return Seq()->NumLeaves(); }
  bool Empty() const { return Len() == 0; }
  // The root sequence.
  const SequencePtr& Sequence() const { return Seq(); }
  // The refs of the root node (see Sequence::Chunks).
  std::vector<Ref> Chunks() const { return Seq()->Chunks(); }
  void AppendChunks(std::vector<Ref>* out) const { Seq()->AppendChunks(out); }

 protected:
  Collection() = default;
  // A new collection over root, with a fresh hash slot. REQUIRES: root's
  // type is of kind `kind` (checked).
  Collection(TarnKind kind, SequencePtr root);
  const SequencePtr& Seq() const { return node<CollectionNode>().seq; }

  friend Collection NewCollection(SequencePtr root);
};

// For Value::Chunks and Value::ChildValues of collection values.
// REQUIRES: v is a List, Set, Map or Blob (checked).
//
// Appends the refs of v's root node to *out.
void CollectionChunks(const Value& v, std::vector<Ref>* out);
// List and Set: every element in order; Map: each entry's key then value,
// in key order; Blob: none. Loads every node of the tree.
std::vector<Value> CollectionChildValues(const Value& v);

// The room to make for `claimed` items before reading them: a leaf count
// claimed by stored nodes is not trusted with an allocation of its size.
size_t UpfrontItems(uint64_t claimed);

// The root sequence of a collection value. REQUIRES: v is a collection
// (checked).
const SequencePtr& CollectionSequence(const Value& v);

// A new collection value over root, with a fresh hash slot: a List, Set,
// Map or Blob as root's type says. REQUIRES: root is not null (checked).
Collection NewCollection(SequencePtr root);

}  // namespace tarn
