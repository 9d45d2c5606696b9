// The hash of a type: the digest of its encoding as a type value, the byte
// 0A (TypeType's serialization) followed by the type's serialization.
#pragma once

#include <string_view>

#include "tarn/hash/hash.h"
#include "tarn/value/kind.h"

namespace tarn {

inline Hash HashTypeValue(std::string_view serialization) {
  Hasher h;
  const uint8_t kind = kTypeKind;
  h.Update(&kind, 1);
  h.Update(serialization);
  return h.Final();
}

}  // namespace tarn
