// The kind numbers of values and types. They are written into every value
// and type encoding, and so into every hash: they never change.
#pragma once

#include <cstdint>
#include <string>

namespace tarn {

enum TarnKind : uint8_t {
  BoolKind = 0,
  NumberKind = 1,
  StringKind = 2,
  BlobKind = 3,
  ValueKind = 4,
  ListKind = 5,
  MapKind = 6,
  RefKind = 7,
  SetKind = 8,
  StructKind = 9,
  TypeKind = 10,
  CycleKind = 11,
  UnionKind = 12,
};

// Numbers 13 and up are not kinds.
constexpr unsigned kKindCount = 13;

// The display text of a kind; the empty text for StructKind and for numbers
// that are not kinds.
const std::string& KindToString(uint8_t kind);

// True for the kinds whose single kind byte is a complete type encoding:
// Bool, Number, String, Blob, Value and Type.
constexpr bool IsPrimitiveKind(uint8_t k) {
  return k == BoolKind || k == NumberKind || k == StringKind || k == BlobKind || k == ValueKind ||
         k == TypeKind;
}

}  // namespace tarn
