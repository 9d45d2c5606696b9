// sequence: one node of a collection tree. A leaf sequence holds the
// collection's own items (leaf_sequences.h); a meta sequence holds one
// MetaTuple per child node (meta_sequence.h).
//
// The refinements of the contract are capabilities of the one base class,
// answered from a kind tag without virtual calls or casts:
//   indexedSequence  (IsIndexed): list and blob leaves, IndexedMetaSequence;
//                    adds GetOffset.
//   orderedSequence  (IsOrdered): set and map leaves, OrderedMetaSequence;
//                    adds GetKey.
//   MetaSequence     (isMeta): IndexedMetaSequence, OrderedMetaSequence;
//                    adds GetChildSequence.
// Calling an operation that the node's capabilities lack raises a failure.
//
// Sequences are immutable once made and shared through SequencePtr; any
// number of threads may read one at once. They are always made with
// std::make_shared (GetCompareFn keeps both nodes alive through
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

class Sequence;
using SequencePtr = std::shared_ptr<const Sequence>;

// Whether item idx of one sequence equals item other_idx of another sequence
// of the same concrete kind. Raises for an index out of range.
using CompareFn = std::function<bool(int64_t idx, int64_t other_idx)>;

// The concrete kind of a node.
enum class SequenceKind : uint8_t {
  kListLeaf,
  kSetLeaf,
  kMapLeaf,
  kBlobLeaf,
  kIndexedMeta,
  kOrderedMeta,
};

class Sequence : public std::enable_shared_from_this<Sequence> {
 public:
  virtual ~Sequence() = default;
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  SequenceKind SeqKind() const { return kind_; }
  bool IsMeta() const {
    return kind_ == SequenceKind::kIndexedMeta || kind_ == SequenceKind::kOrderedMeta;
  }
  bool IsLeaf() const { return !IsMeta(); }
  bool IsIndexed() const {
    return kind_ == SequenceKind::kListLeaf || kind_ == SequenceKind::kBlobLeaf ||
           kind_ == SequenceKind::kIndexedMeta;
  }
  bool IsOrdered() const {
    return kind_ == SequenceKind::kSetLeaf || kind_ == SequenceKind::kMapLeaf ||
           kind_ == SequenceKind::kOrderedMeta;
  }

  // Number of items in this node alone.
  int64_t SeqLen() const { return len_; }
  // Number of leaf items in this node's subtree (SeqLen for a leaf).
  uint64_t NumLeaves() const { return num_leaves_; }
  // The collection type of the whole tree below this node (BlobType for
  // blob nodes).
  const tarn::Type* Type() const { return t_; }
  // Where child chunks of this tree are read from; may be null.
  const ValueReaderPtr& value_reader() const { return vr_; }

  // The references held directly by this node: for list, set and map
  // leaves the Chunks of the items in order (key before value in a map
  // entry), none for a blob leaf, the ref of every tuple of a meta node.
  std::vector<Ref> Chunks() const;
  // Appends Chunks() to *out.
  virtual void AppendChunks(std::vector<Ref>* out) const = 0;

  // The item at idx. Raises unless 0 <= idx < SeqLen().
  virtual SequenceItem GetItem(int64_t Idx) const = 0;

  // Item equality between this node and other. Raises when other is null or
  // not of this node's concrete kind.
  virtual CompareFn GetCompareFn(const SequencePtr& other) const = 0;

  // indexedSequence: the zero-based leaf position of the last leaf item
  // covered by item idx. Raises when the node is not indexed or idx is out
  // of range.
  virtual uint64_t GetOffset(int64_t idx) const;

  // orderedSequence: the sort key of item idx (a leaf element's or entry
  // key's key; the largest key of child idx for a meta node). Raises when
  // the node is not ordered or idx is out of range.
  virtual OrderedKey GetKey(int64_t idx) const;
  // GetKey(idx).Less(key), without building the key where the node can
  // avoid it. Same failures as GetKey.
  virtual bool KeyLess(int64_t idx, const OrderedKey& key) const;
  // An ordered leaf: raises CorruptDataError when its keys that are
  // ordered by hash (structs, collections, refs) do not ascend, naming the
  // two keys' hashes. Reading a chunk checks every other part of the order;
  // this one costs a digest of each such key, so a search makes it once per
  // leaf read from elsewhere, the first time it searches the leaf. Nothing
  // for other nodes.
  virtual void CheckKeyOrder() const {}

  // MetaSequence: the node that tuple idx stands for, from memory when the
  // tuple holds its child and through ValueReader() otherwise. Null for a
  // leaf. Raises for an index out of range and when the child cannot be
  // read or is not a collection.
  virtual SequencePtr GetChildSequence(int64_t Idx) const;

 protected:
  Sequence(SequenceKind kind, const tarn::Type* t, ValueReaderPtr vr, int64_t len,
           uint64_t num_leaves)
      : kind_(kind), len_(len), num_leaves_(num_leaves), t_(t), vr_(std::move(vr)) {}

  // Raises "index %d out of range [0, %d)" unless 0 <= idx < SeqLen().
  void CheckIndex(int64_t idx) const;
  // Raises unless other is non-null and of this node's concrete kind.
  void CheckSameKind(const SequencePtr& other) const;

 private:
  SequenceKind kind_;
  int64_t len_;
  uint64_t num_leaves_;
  const tarn::Type* t_;
  ValueReaderPtr vr_;
};

// The display name of a concrete kind ("listLeafSequence", ...).
const char* SequenceKindName(SequenceKind k);

}  // namespace tarn
