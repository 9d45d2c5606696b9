// The kind numbers of values and types. They are written into every value
// and type encoding, and so into every hash: they never change.
#pragma once

#include <cstdint>
#include <string>

namespace tarn {

enum TarnKind : uint8_t {
  kBoolKind = 0,
  kNumberKind = 1,
  kStringKind = 2,
  kBlobKind = 3,
  kValueKind = 4,
  kListKind = 5,
  kMapKind = 6,
  kRefKind = 7,
  kSetKind = 8,
  kStructKind = 9,
  kTypeKind = 10,
  kCycleKind = 11,
  kUnionKind = 12,
};

// Numbers 13 and up are not kinds.
constexpr unsigned kKindCount = 13;

// The display text of a kind; the empty text for kStructKind and for numbers
// that are not kinds.
const std::string& KindToString(uint8_t kind);

// True for the kinds whose single kind byte is a complete type encoding:
// Bool, Number, String, Blob, Value and Type.
constexpr bool IsPrimitiveKind(uint8_t k) {
  return k == kBoolKind || k == kNumberKind || k == kStringKind || k == kBlobKind ||
         k == kValueKind || k == kTypeKind;
}

}  // namespace tarn
