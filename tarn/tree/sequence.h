// sequence: one node of a collection tree. A leaf sequence holds the
// collection's own items (leaf_sequences.h); a meta sequence holds one
// metaTuple per child node (meta_sequence.h).
//
// The refinements of the contract are capabilities of the one base class,
// answered from a kind tag without virtual calls or casts:
//   indexedSequence  (isIndexed): list and blob leaves, indexedMetaSequence;
//                    adds getOffset.
//   orderedSequence  (isOrdered): set and map leaves, orderedMetaSequence;
//                    adds getKey.
//   metaSequence     (isMeta): indexedMetaSequence, orderedMetaSequence;
//                    adds getChildSequence.
// Calling an operation that the node's capabilities lack raises a failure.
//
// Sequences are immutable once made and shared through sequencePtr; any
// number of threads may read one at once. They are always made with
// std::make_shared (getCompareFn keeps both nodes alive through
// shared_from_this).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "tarn/tree/meta_tuple.h"
#include "tarn/tree/sequence_item.h"
#include "tarn/value/value.h"
#include "tarn/value/value_reader_writer.h"

namespace tarn {

class sequence;
using sequencePtr = std::shared_ptr<const sequence>;

// Whether item idx of one sequence equals item otherIdx of another sequence
// of the same concrete kind. Raises for an index out of range.
using compareFn = std::function<bool(int64_t idx, int64_t otherIdx)>;

// The concrete kind of a node.
enum class sequenceKind : uint8_t {
  listLeaf,
  setLeaf,
  mapLeaf,
  blobLeaf,
  indexedMeta,
  orderedMeta,
};

class sequence : public std::enable_shared_from_this<sequence> {
 public:
  virtual ~sequence() = default;
  sequence(const sequence&) = delete;
  sequence& operator=(const sequence&) = delete;

  sequenceKind seqKind() const { return kind_; }
  bool isMeta() const { return kind_ == sequenceKind::indexedMeta || kind_ == sequenceKind::orderedMeta; }
  bool isLeaf() const { return !isMeta(); }
  bool isIndexed() const {
    return kind_ == sequenceKind::listLeaf || kind_ == sequenceKind::blobLeaf ||
           kind_ == sequenceKind::indexedMeta;
  }
  bool isOrdered() const {
    return kind_ == sequenceKind::setLeaf || kind_ == sequenceKind::mapLeaf ||
           kind_ == sequenceKind::orderedMeta;
  }

  // Number of items in this node alone.
  int64_t seqLen() const { return len_; }
  // Number of leaf items in this node's subtree (seqLen for a leaf).
  uint64_t numLeaves() const { return numLeaves_; }
  // The collection type of the whole tree below this node (BlobType for
  // blob nodes).
  const tarn::Type* Type() const { return t_; }
  // Where child chunks of this tree are read from; may be null.
  const ValueReaderPtr& valueReader() const { return vr_; }

  // The references held directly by this node: for list, set and map
  // leaves the Chunks of the items in order (key before value in a map
  // entry), none for a blob leaf, the ref of every tuple of a meta node.
  RefSlice Chunks() const;
  // Appends Chunks() to *out.
  virtual void AppendChunks(RefSlice* out) const = 0;

  // The item at idx. Raises unless 0 <= idx < seqLen().
  virtual sequenceItem getItem(int64_t idx) const = 0;

  // Item equality between this node and other. Raises when other is null or
  // not of this node's concrete kind.
  virtual compareFn getCompareFn(const sequencePtr& other) const = 0;

  // indexedSequence: the zero-based leaf position of the last leaf item
  // covered by item idx. Raises when the node is not indexed or idx is out
  // of range.
  virtual uint64_t getOffset(int64_t idx) const;

  // orderedSequence: the sort key of item idx (a leaf element's or entry
  // key's key; the largest key of child idx for a meta node). Raises when
  // the node is not ordered or idx is out of range.
  virtual orderedKey getKey(int64_t idx) const;
  // getKey(idx).Less(key), without building the key where the node can
  // avoid it. Same failures as getKey.
  virtual bool keyLess(int64_t idx, const orderedKey& key) const;

  // metaSequence: the node that tuple idx stands for, from memory when the
  // tuple holds its child and through valueReader() otherwise. Null for a
  // leaf. Raises for an index out of range and when the child cannot be
  // read or is not a collection.
  virtual sequencePtr getChildSequence(int64_t idx) const;

 protected:
  sequence(sequenceKind kind, const tarn::Type* t, ValueReaderPtr vr, int64_t len, uint64_t numLeaves)
      : kind_(kind), len_(len), numLeaves_(numLeaves), t_(t), vr_(std::move(vr)) {}

  // Raises "index %d out of range [0, %d)" unless 0 <= idx < seqLen().
  void checkIndex(int64_t idx) const;
  // Raises unless other is non-null and of this node's concrete kind.
  void checkSameKind(const sequencePtr& other) const;

 private:
  sequenceKind kind_;
  int64_t len_;
  uint64_t numLeaves_;
  const tarn::Type* t_;
  ValueReaderPtr vr_;
};

// The display name of a concrete kind ("listLeafSequence", ...).
const char* sequenceKindName(sequenceKind k);

}  // namespace tarn
