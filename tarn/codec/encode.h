// The value encoder: writes the byte encoding of types and values, which is
// the content of every value chunk and so fixes every hash.
//
//   value      := type payload
//   type       := one kind byte for Bool 00, Number 01, String 02, Blob 03,
//                 Value 04, Type 0A
//               | 05 type (List) | 07 type (Ref) | 08 type (Set)
//               | 06 type type (Map: key, value)
//               | 0C u32:n type*n (Union, members in the union's order)
//               | 09 str:name u32:n (str:field type)*n (Struct, by name)
//               | 0B u32:level (back-reference to an enclosing struct type)
//   payload    := Bool: 00|01   Number: f64   String: str
//                 Ref: hash u64:height   Struct: value per field
//                 Type: type (the type value's own serialization)
//                 List, Set: bool:meta, leaf: u32:n value*n
//                 Map: bool:meta, leaf: u32:n (value:key value:value)*n
//                 Blob: bool:meta, leaf: bytes
//                 meta sequence: u32:n (Ref value, key value, u64:numLeaves)*n
//   u32/u64 little-endian, f64 the IEEE-754 bits as u64, str/bytes a u32
//   length and the bytes, hash the 20 digest bytes. docs/encoding.md says
//   the same with examples.
//
// An encoder belongs to one thread and takes no lock of its own; writing a
// meta sequence with hash-ordered keys uses the static type cache, so no
// encoding may run while its thread holds that cache's lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tarn/chunks/chunk.h"
#include "tarn/hash/hash.h"
#include "tarn/value/type.h"
#include "tarn/value/value.h"
#include "tarn/value/value_reader_writer.h"

namespace tarn {

class Sequence;

// W is BinaryTarnWriter (encode into bytes) or HashingWriter (digest them).
template <class W>
class ValueEncoder {
 public:
  // vw, when not null, receives the in-memory children of meta sequences
  // before their parent's bytes are complete.
  ValueEncoder(W& w, ValueWriter* vw) : w_(w), vw_(vw) {}

  // The full encoding of v. Raises "A value instance can never have type %s"
  // for a value typed Value, Cycle or Union, "Unknown TarnKind" for a kind
  // number of 13 or more, and "unreached" for a type without a
  // serialization. Raises InvalidArgumentError for a value nested deeper
  // than the decoder reads (kMaxDecodeDepth levels, counted as it counts
  // them: a value one level below its holder, its type's levels below it),
  // so nothing is written that could not be read back.
  void WriteValue(const Value& v);

  // The type encoding of t inside the given enclosing struct types
  // (innermost last). Raises "unreached" at a bare cycle type.
  void WriteType(const Type* t, std::vector<const Type*>& parent_struct_types);
  // The cached serialization of t.
  void AppendType(const Type* t);

  // Write bare cycle types as back-references instead of failing: the
  // structure key of types that hold unresolved cycles.
  void AllowBareCycles() { allow_bare_cycles_ = true; }

 private:
  void WriteKind(TarnKind k) { w_.WriteUint8(k); }
  void WriteStructType(const Type* t, std::vector<const Type*>& parents);
  void WriteCycle(uint32_t level);
  void WriteRef(const Value& r);
  void WriteStruct(const Value& v);
  void WriteValueSlice(const std::vector<Value>& vs);
  void WriteCollection(const Value& v, TarnKind k);
  bool MaybeWriteMetaSequence(const Sequence& seq);

  void WriteValueBody(const Value& v);

  W& w_;
  ValueWriter* vw_;
  bool allow_bare_cycles_ = false;
  int depth_ = 0;  // of the value being written, 1 at the top
};

// The chunk of v's encoding. With vw, the in-memory children of v's meta
// sequences are written through it first. Fills v's hash slot with the
// chunk's hash; a slot filled already names the chunk as it is, without a
// second digest of the bytes (so a leaf named while its tree was built is
// not hashed again when it is stored).
Chunk EncodeValue(const Value& v, ValueWriter* vw);

// The SHA-1 of v's encoding (the hash of EncodeValue(v, nullptr)), computed
// without building the bytes; fills v's hash slot when it has one.
Hash GetHash(const Value& v);

// Stores h in v's hash slot, when v has one. REQUIRES: h is v's hash.
void AssignHash(const Value& v, const Hash& h);

// Fills t's serialization: its encoding with no enclosing struct types.
// Raises "unreached" when t holds a bare cycle; t is then left unchanged.
void SerializeType(Type* t);

// t's encoding with bare cycle types written as back-references: a key that
// tells apart types that hold unresolved cycles, which have no
// serialization.
std::string StructuralTypeKey(const Type* t);

}  // namespace tarn
