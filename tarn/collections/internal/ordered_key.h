// The form in which a value is kept as a set element or map key. Internal
// to the collections folder. Thread-safe (no state).
#pragma once

#include <cmath>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/value/value.h"

namespace tarn::internal {

// v as an element or key (`what` names which, for the failure): NaN has no
// place in the order, so it is refused with InvalidArgumentError; -0 equals
// 0, so it is kept as 0, and equal keys give one result whatever the order
// they come in. Every other value is kept as it is.
inline Value OrderedKeyForm(const Value& v, const char* what) {
  if (v.IsNull() || v.Kind() != kNumberKind) return v;
  const double d = v.NumberData();
  if (std::isnan(d)) [[unlikely]]
    throw InvalidArgumentError(absl::StrFormat("NaN cannot be a %s", what));
  if (d == 0 && std::signbit(d)) [[unlikely]]
    return Number(0);
  return v;
}

}  // namespace tarn::internal
