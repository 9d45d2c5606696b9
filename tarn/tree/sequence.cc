#include "tarn/tree/sequence.h"

#include "tarn/base/assertions.h"

namespace tarn {

const char* sequenceKindName(sequenceKind k) {
  switch (k) {
    case sequenceKind::listLeaf:
      return "listLeafSequence";
    case sequenceKind::setLeaf:
      return "setLeafSequence";
    case sequenceKind::mapLeaf:
      return "mapLeafSequence";
    case sequenceKind::blobLeaf:
      return "blobLeafSequence";
    case sequenceKind::indexedMeta:
      return "indexedMetaSequence";
    case sequenceKind::orderedMeta:
      return "orderedMetaSequence";
  }
  return "unknown sequence";
}

RefSlice sequence::Chunks() const {
  RefSlice out;
  AppendChunks(&out);
  return out;
}

uint64_t sequence::getOffset(int64_t) const {
  Chk.Fail(Sprintf("getOffset: a %s is not an indexed sequence", sequenceKindName(kind_)));
  return 0;
}

orderedKey sequence::getKey(int64_t) const {
  Chk.Fail(Sprintf("getKey: a %s is not an ordered sequence", sequenceKindName(kind_)));
  return emptyKey;
}

bool sequence::keyLess(int64_t idx, const orderedKey& key) const { return getKey(idx).Less(key); }

sequencePtr sequence::getChildSequence(int64_t) const { return nullptr; }

void sequence::checkIndex(int64_t idx) const {
  if (idx < 0 || idx >= len_) {
    Chk.Fail(Sprintf("%s: index %lld out of range [0, %lld)", sequenceKindName(kind_),
                           static_cast<long long>(idx), static_cast<long long>(len_)));
  }
}

void sequence::checkSameKind(const sequencePtr& other) const {
  if (other == nullptr) Chk.Fail(Sprintf("getCompareFn: a %s against no sequence", sequenceKindName(kind_)));
  if (other->kind_ != kind_) {
    Chk.Fail(Sprintf("getCompareFn: a %s against a %s", sequenceKindName(kind_),
                           sequenceKindName(other->kind_)));
  }
}

}  // namespace tarn
