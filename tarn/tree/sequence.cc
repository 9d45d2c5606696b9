/*
 * Holds the behaviour that tree nodes share: the default answers for operations a node kind may
 * lack, and the index and kind checks. A node kind that supports offsets, keys or children
 * overrides the matching default; otherwise offsets and keys raise, while a child lookup gives
 * null.
 */
#include "tarn/tree/sequence.h"

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"

namespace tarn {

const char* SequenceKindName(SequenceKind k) {
  switch (k) {
    case SequenceKind::kListLeaf:
      return "listLeafSequence";
    case SequenceKind::kSetLeaf:
      return "setLeafSequence";
    case SequenceKind::kMapLeaf:
      return "mapLeafSequence";
    case SequenceKind::kBlobLeaf:
      return "blobLeafSequence";
    case SequenceKind::kIndexedMeta:
      return "indexedMetaSequence";
    case SequenceKind::kOrderedMeta:
      return "orderedMetaSequence";
  }
  return "unknown sequence";
}

std::vector<Ref> Sequence::Chunks() const {
  std::vector<Ref> out;
  AppendChunks(&out);
  return out;
}

uint64_t Sequence::GetOffset(int64_t) const {
  Chk.Fail(absl::StrFormat("getOffset: a %s is not an indexed sequence", SequenceKindName(kind_)));
  // Fail raises, so the return below only satisfies the signature.
  return 0;
}

OrderedKey Sequence::GetKey(int64_t) const {
  Chk.Fail(absl::StrFormat("getKey: a %s is not an ordered sequence", SequenceKindName(kind_)));
  return kEmptyKey;
}

// Raises through GetKey for unordered nodes. An override must give the same answer.
bool Sequence::KeyLess(int64_t idx, const OrderedKey& key) const { return GetKey(idx).Less(key); }

SequencePtr Sequence::GetChildSequence(int64_t) const { return nullptr; }

void Sequence::CheckIndex(int64_t idx) const {
  if (idx < 0 || idx >= len_) {
    Chk.Fail(absl::StrFormat("%s: index %lld out of range [0, %lld)", SequenceKindName(kind_),
                             static_cast<long long>(idx), static_cast<long long>(len_)));
  }
}

void Sequence::CheckSameKind(const SequencePtr& other) const {
  // The null test must come first, because the kind test reads through other.
  if (other == nullptr)
    Chk.Fail(absl::StrFormat("getCompareFn: a %s against no sequence", SequenceKindName(kind_)));
  if (other->kind_ != kind_) {
    Chk.Fail(absl::StrFormat("getCompareFn: a %s against a %s", SequenceKindName(kind_),
                             SequenceKindName(other->kind_)));
  }
}

}  // namespace tarn
