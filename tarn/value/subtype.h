// Structural subtyping: whether a value of a concrete type fits a required
// type. Checked when a struct value is made and when one of its fields is
// replaced. Pure functions of immutable types; any thread may call them.
#pragma once

#include "tarn/value/type.h"
#include "tarn/value/value.h"

namespace tarn {

// Does nothing when v fits `required`; otherwise (also for the null value)
// raises "Invalid type".
void AssertSubtype(const Type* required, const Value& v);

// Whether concrete fits required, tried in order: equal types; a required
// union through any member; different kinds only under ValueType; compound
// types position by position (CompoundSubtype); struct types by name (an
// anonymous required struct accepts any name) and by each required field
// being present with a fitting type. Raises "unreachable" for two types of
// the same kind that none of these cover (such as two cycle types).
//
// Recursive struct types are compared coinductively: a pair of struct types
// met again while it is being compared is taken to fit, so the check ends.
bool IsSubtype(const Type* required, const Type* concrete);

// True when concrete is the empty union (the element type of empty
// collections), else IsSubtype.
bool CompoundSubtype(const Type* required, const Type* concrete);

}  // namespace tarn
