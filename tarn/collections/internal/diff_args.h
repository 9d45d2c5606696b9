// The argument check of every diff entry point: two collections of one
// kind whose element types can meet. Internal to the diffs.
#pragma once

#include <initializer_list>

#include "tarn/value/kind.h"
#include "tarn/value/value.h"

namespace tarn::internal {

// Raises an InvalidArgumentError, naming both, unless last and current are
// collections of the same kind, that kind is one of `kinds`, and for each
// element type (a map's key type and value type) the two versions have a
// member type in common (equal, or one a subtype of the other), or one of
// them has none (an empty collection). An edit that adds an element of a new
// type keeps a type in common; a List of Numbers and a List of Strings have
// none.
void CheckDiffable(const Value& last, const Value& current, std::initializer_list<TarnKind> kinds);

}  // namespace tarn::internal
