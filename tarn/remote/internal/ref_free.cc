#include "tarn/remote/internal/ref_free.h"

#include <cstdint>

#include "tarn/tree/blob_leaf_sequence.h"
#include "tarn/value/kind.h"

namespace tarn::internal {

namespace {

// The kinds whose values are whole in their own bytes. Blob is not one: a
// blob inside another value may be a tree of refs.
bool IsScalarKind(uint8_t k) {
  return k == kBoolKind || k == kNumberKind || k == kStringKind;
}

}  // namespace

bool IsRefFreeEncoding(std::string_view chunk) {
  if (chunk.empty()) return false;
  const auto at = [&](size_t i) { return static_cast<uint8_t>(chunk[i]); };
  const uint8_t kind = at(0);
  if (IsScalarKind(kind) || kind == kTypeKind) return true;
  if (kind == kBlobKind) return IsBlobLeafEncoding(chunk);
  // A collection's type bytes, then its sequence's meta flag (0: a leaf).
  if (kind == kListKind || kind == kSetKind) {
    return chunk.size() > 2 && IsScalarKind(at(1)) && at(2) == 0;
  }
  if (kind == kMapKind) {
    return chunk.size() > 3 && IsScalarKind(at(1)) && IsScalarKind(at(2)) && at(3) == 0;
  }
  return false;
}

}  // namespace tarn::internal
