// The operations of the value model that rest on the layers above it: the
// encoding that names every value, the trees behind collection values, and
// the text form of types. The value folder calls them; they are defined
// where their machinery lives (codec/encode.cc, tree/collection.cc,
// codec/human_readable.cc), all of it in the one tarn library. Declaring
// them here keeps the value folder's includes pointing down only. Each is
// also part of its own folder's public header. Thread-safe as documented
// there.
#pragma once

#include <string>
#include <vector>

#include "tarn/hash/hash.h"

namespace tarn {

class Ref;
class Type;
class Value;

// The SHA-1 of v's encoding; fills v's hash slot (codec/encode.h).
Hash GetHash(const Value& v);
// Fills t's serialization (codec/encode.h).
void SerializeType(Type* t);
// t's encoding with bare cycles as back-references (codec/encode.h).
std::string StructuralTypeKey(const Type* t);
// The text form of a type (codec/human_readable.h).
std::string DescribeType(const Type* t);
// The refs of a collection value's root node (tree/collection.h).
void CollectionChunks(const Value& v, std::vector<Ref>* out);
// The items of a collection value (tree/collection.h).
std::vector<Value> CollectionChildValues(const Value& v);

}  // namespace tarn
