/*
 * Names the kinds of change and prints a change as its kind, then the hash of its value.
 */
#include "tarn/collections/value_changed.h"

#include <ostream>

namespace tarn {

const char* DiffChangeTypeName(DiffChangeType t) {
  switch (t) {
    case DiffChangeType::kAdded:
      return "added";
    case DiffChangeType::kRemoved:
      return "removed";
    case DiffChangeType::kModified:
      return "modified";
  }
  return "unknown change";
}

std::ostream& operator<<(std::ostream& os, const ValueChanged& c) {
  os << DiffChangeTypeName(c.change_type) << ' ';
  // A default-constructed change holds a null value, so null is printed without asking for a hash.
  if (c.v.IsNull()) return os << "(null)";
  return os << c.v.Hash().ToString();
}

}  // namespace tarn
