// Whether a chunk's encoding shows, from its first bytes alone, that its
// value refers to no other chunk. The client store sends such chunks (the
// leaves of trees) in writes side by side, and holds a chunk that may refer
// to others until every write that could carry its targets is acknowledged.
//
// True only for: a value of a primitive kind (bool, number, string, type),
// a blob leaf, and a leaf (not a meta node) of a list or set of bools,
// numbers or strings, or of a map from those to those. Anything else may
// hold refs and gives false; so may a chunk too short to tell.
//
// A pure function of its argument; safe from any thread.
#pragma once

#include <string_view>

namespace tarn::internal {

bool IsRefFreeEncoding(std::string_view chunk);

}  // namespace tarn::internal
