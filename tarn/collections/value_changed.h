// ValueChanged: one change of a set or map diff, and the kinds of change.
//
// The changes of one diff come in increasing key order, one per key that
// differs: applying them to the previous collection (insert what was
// added, delete what was removed, take the current value of what was
// modified) yields the current one.
//
// A plain immutable record; any thread may copy and read it.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "tarn/value/value.h"

namespace tarn {

enum class DiffChangeType : uint8_t {
  kAdded = 0,     // present only in the current version
  kRemoved = 1,   // present only in the previous version
  kModified = 2,  // the key is in both versions but the items differ (a map's value changed)
};

// "added", "removed" or "modified".
const char* DiffChangeTypeName(DiffChangeType t);

struct ValueChanged {
  DiffChangeType change_type = DiffChangeType::kAdded;
  // The element (set) or the key (map) that changed.
  Value v;
};

// Writes the change's type and the hash of its value (for test failure
// messages).
std::ostream& operator<<(std::ostream& os, const ValueChanged& c);

}  // namespace tarn
