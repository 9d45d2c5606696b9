/*
 * Turns values and types into the byte encoding that chunks hold and hashes digest. EncodeValue
 * and getHash run the same valueEncoder over two writers, one keeping the bytes and one digesting
 * them, so both must produce identical bytes for a value. A value is written as its type followed
 * by its data, and the type part is copied from bytes that serializeType stored in the Type
 * beforehand. Collections add a flag that tells a leaf from a meta sequence, whose children appear
 * only as refs.
 */
#include "types/encode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

#include "d/assertions.h"
#include "types/binary_codec.h"
#include "types/collection.h"
#include "types/hashing_writer.h"
#include "types/leaf_sequences.h"
#include "types/meta_sequence.h"
#include "types/sequence.h"
#include "types/struct.h"
#include "types/type_cache.h"

namespace tarn::types {

namespace {

// Counts are stored in 32 bits. Without this check 2^32 items would be written as a count of 0 and
// the encoding would be silently wrong.
uint32_t checkedCount(size_t n) {
  if (n > std::numeric_limits<uint32_t>::max())
    d::Chk.Fail(d::Sprintf("%zu items do not fit an encoding", n));
  return static_cast<uint32_t>(n);
}

// The type of the refs that stand for hash-ordered keys of meta sequences.
const Type* refOfBoolType() {
  static const Type* const t = MakeRefType(BoolType());
  return t;
}

// Made before main, so that its first use never falls inside a decode,
// which holds the static cache's lock that MakeRefType takes.
[[maybe_unused]] const Type* const refOfBoolMadeEarly = refOfBoolType();

}  // namespace

// ---- types ----

template <class W>
inline void valueEncoder<W>::appendType(const Type* t) {
  // The bytes must have been stored by serializeType before a value of this type is encoded; they
  // are not computed on demand here.
  if (!t->hasSerialization()) [[unlikely]]
    d::Chk.Fail("unreached");
  const std::string& s = t->serialization();
  // Primitive types, the most common prefix, are a single byte.
  if (s.size() == 1) {
    w_.writeUint8(static_cast<uint8_t>(s[0]));
  } else {
    w_.appendBytes(s);
  }
}

// Walks the type itself rather than using stored bytes, since serializeType calls it to make them.
// parents is the stack of struct types currently being written, outermost first; it is back to its
// former state on a normal return.
template <class W>
void valueEncoder<W>::writeType(const Type* t, std::vector<const Type*>& parents) {
  TarnKind k = t->Kind();
  switch (k) {
    case ListKind:
    case MapKind:
    case RefKind:
    case SetKind:
      writeKind(k);
      for (const Type* e : t->compoundDesc().ElemTypes) writeType(e, parents);
      return;
    case UnionKind: {
      const auto& members = t->compoundDesc().ElemTypes;
      writeKind(k);
      // A union can have any number of members, so it needs a count; the kinds above write none.
      w_.writeUint32(checkedCount(members.size()));
      for (const Type* m : members) writeType(m, parents);
      return;
    }
    case StructKind:
      writeStructType(t, parents);
      return;
    case CycleKind:
      // A cycle met directly in the type is accepted only after allowBareCycles(), as in
      // structuralTypeKey. Cycles written for a struct that contains itself come from
      // writeStructType and do not pass here.
      if (!allowBareCycles_) d::Chk.Fail("unreached");
      writeCycle(t->cycleDesc().level);
      return;
    default:
      writeKind(k);
      if (!IsPrimitiveKind(k)) d::Chk.True(false);
  }
}

// A struct that is already open is written as a cycle holding its distance from the innermost open
// struct, which is what ends the recursion. With A containing B containing A, parents is [A, B] at
// the inner A, so the level is 2 - 0 - 1 = 1; an A directly inside itself gets 0. Structs are
// matched by pointer, not by name.
template <class W>
void valueEncoder<W>::writeStructType(const Type* t, std::vector<const Type*>& parents) {
  auto it = std::find(parents.begin(), parents.end(), t);
  if (it != parents.end()) {
    writeCycle(static_cast<uint32_t>(parents.end() - it - 1));
    return;
  }
  parents.push_back(t);
  const StructDesc& sd = t->structDesc();
  writeKind(StructKind);
  w_.writeString(sd.Name);
  w_.writeUint32(checkedCount(sd.fields.size()));
  for (const field& f : sd.fields) {
    w_.writeString(f.name);
    writeType(f.t, parents);
  }
  // Once closed, the struct no longer counts as a parent: a sibling field of the same type is
  // written out in full again.
  parents.pop_back();
}

template <class W>
void valueEncoder<W>::writeCycle(uint32_t level) {
  writeKind(CycleKind);
  w_.writeUint32(level);
}

// ---- values ----

template <class W>
void valueEncoder<W>::writeValue(const Value& v) {
  // Must precede the use of the type below, as a null value has none to write. writeStruct relies
  // on this failure for null fields.
  if (v.IsNull()) d::Chk.Fail("cannot encode the null value");
  const Type* t = v.Type();
  appendType(t);
  TarnKind k = t->Kind();
  switch (k) {
    case BoolKind:
      w_.writeBool(v.boolData());
      return;
    case NumberKind:
      w_.writeFloat64(v.numberData());
      return;
    case StringKind:
      w_.writeString(v.node<StringNode>().s);
      return;
    case BlobKind:
    case ListKind:
    case SetKind:
    case MapKind:
      writeCollection(v, k);
      return;
    case RefKind:
      writeRef(v);
      return;
    case StructKind:
      writeStruct(v);
      return;
    case TypeKind:
      // The prefix above said only that this is a type; the type it stands for follows as the
      // data.
      appendType(v.typeData());
      return;
    case ValueKind:
    case CycleKind:
    case UnionKind:
      d::Chk.Fail(d::Sprintf("A value instance can never have type %s", KindToString(k)));
      return;
    default:
      d::Chk.Fail("Unknown TarnKind");
  }
}

template <class W>
void valueEncoder<W>::writeRef(const Value& r) {
  const RefNode& n = r.node<RefNode>();
  w_.writeHash(n.target);
  w_.writeUint64(n.height);
}

// Field names are not repeated here, as the struct type in front already lists them; the values
// follow in the node's order. The shortcuts must emit the same bytes as writeValue would, or equal
// structs would hash differently.
template <class W>
void valueEncoder<W>::writeStruct(const Value& v) {
  // Fields of the primitive kinds are written in place: their type is the
  // single kind byte, and a struct is mostly made of them.
  for (const Value& f : v.node<StructNode>().values) {
    const Type* t = f.Type();
    if (!t) [[unlikely]] {
      writeValue(f);  // raises
      continue;
    }
    switch (t->Kind()) {
      case BoolKind:
        w_.writeUint8(BoolKind);
        w_.writeBool(f.boolData());
        break;
      case NumberKind:
        w_.writeUint8(NumberKind);
        w_.writeFloat64(f.numberData());
        break;
      case StringKind:
        w_.writeUint8(StringKind);
        w_.writeString(f.node<StringNode>().s);
        break;
      default:
        writeValue(f);
    }
  }
}

template <class W>
void valueEncoder<W>::writeValueSlice(const ValueSlice& vs) {
  w_.writeUint32(checkedCount(vs.size()));
  for (const Value& v : vs) writeValue(v);
}

// By the time the switch is reached, maybeWriteMetaSequence has already written the false flag
// that marks a leaf, so only the items remain to be written.
template <class W>
void valueEncoder<W>::writeCollection(const Value& v, TarnKind k) {
  const sequence& seq = *collectionSequence(v);
  if (maybeWriteMetaSequence(seq)) return;
  switch (k) {
    case ListKind:  // writeListLeafSequence
      writeValueSlice(static_cast<const listLeafSequence&>(seq).values());
      return;
    case SetKind:  // writeSetLeafSequence
      writeValueSlice(static_cast<const setLeafSequence&>(seq).values());
      return;
    case MapKind: {  // writeMapLeafSequence
      const mapEntrySlice& entries = static_cast<const mapLeafSequence&>(seq).entries();
      w_.writeUint32(checkedCount(entries.size()));
      for (const mapEntry& e : entries) {
        writeValue(e.key);
        writeValue(e.value);
      }
      return;
    }
    default: {  // writeBlobLeafSequence
      const std::vector<uint8_t>& bytes = static_cast<const blobLeafSequence&>(seq).bytes();
      // Called for its check alone, before the bytes are handed over.
      checkedCount(bytes.size());
      w_.writeBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  }
}

// Returns true when the sequence was a meta sequence and is completely written, false when the
// caller still has to write the leaf's items. The flag is written either way.
template <class W>
bool valueEncoder<W>::maybeWriteMetaSequence(const sequence& seq) {
  if (!seq.isMeta()) {
    w_.writeBool(false);
    return false;
  }
  const metaSequenceData& tuples = static_cast<const metaSequence&>(seq).tuples();
  w_.writeBool(true);
  w_.writeUint32(checkedCount(tuples.size()));
  for (const metaTuple& tuple : tuples) {
    // Children still held in memory go to the value writer first, so that what a ref points to is
    // handed over before the ref. When hashing, vw_ is null and the refs alone enter the digest.
    if (!tuple.child.IsNull() && vw_) vw_->WriteValue(tuple.child);
    writeValue(tuple.ref);
    if (tuple.key.isOrderedByValue) {
      writeValue(tuple.key.v);
    } else {
      // A Ref of Bool to the key's hash with height 0, written directly.
      d::Chk.False(tuple.key.h.IsEmpty());
      appendType(refOfBoolType());
      w_.writeHash(tuple.key.h);
      w_.writeUint64(0);
    }
    w_.writeUint64(tuple.numLeaves);
  }
  return true;
}

// The member templates are defined in this file, so another writer type needs its own
// instantiation here.
template class valueEncoder<binaryTarnWriter>;
template class valueEncoder<hashingWriter>;

// ---- entry points ----

void assignHash(const Value& v, const hash::Hash& h) {
  if (const HashSlot* slot = v.hashSlot()) slot->Set(h);
}

// Also stores the chunk's hash in the value when it has a slot for one. vw, which may be null,
// receives the in-memory children of a meta sequence.
chunks::Chunk EncodeValue(const Value& v, ValueWriter* vw) {
  binaryTarnWriter w(2048);
  valueEncoder<binaryTarnWriter> enc(w, vw);
  enc.writeValue(v);
  chunks::Chunk c = chunks::NewChunk(w.release());
  assignHash(v, c.Hash());
  return c;
}

hash::Hash getHash(const Value& v) {
  // Bools, numbers and short strings: the encoding in a stack buffer and one
  // digest of it. Their type prefix is the single kind byte.
  if (!v.IsNull()) {
    uint8_t buf[64];
    switch (v.Type()->Kind()) {
      case BoolKind:
        buf[0] = BoolKind;
        buf[1] = v.boolData() ? 1 : 0;
        return hash::FromData(buf, 2);
      case NumberKind:
        buf[0] = NumberKind;
        codec::store64(reinterpret_cast<char*>(buf + 1), std::bit_cast<uint64_t>(v.numberData()));
        return hash::FromData(buf, 9);
      case StringKind: {
        const std::string& s = v.node<StringNode>().s;
        // Kind byte plus 32-bit length take 5 bytes, leaving 59 for the text. A string of 60
        // leaves the switch and takes the general path below.
        if (s.size() > sizeof buf - 5) break;
        buf[0] = StringKind;
        codec::store32(reinterpret_cast<char*>(buf + 1), static_cast<uint32_t>(s.size()));
        std::memcpy(buf + 5, s.data(), s.size());
        // These hand-built bytes must match what writeValue emits, or the same string would hash
        // differently here and through EncodeValue.
        return hash::FromData(buf, 5 + s.size());
      }
      default:
        break;
    }
  }
  hashingWriter w;
  valueEncoder<hashingWriter> enc(w, nullptr);
  enc.writeValue(v);
  hash::Hash h = w.Final();
  assignHash(v, h);
  return h;
}

// Fills in what appendType copies later. A bare cycle in t raises, and then t keeps no
// serialization, because both members are set after the walk.
void serializeType(Type* t) {
  binaryTarnWriter w(128);
  valueEncoder<binaryTarnWriter> enc(w, nullptr);
  std::vector<const Type*> parents;
  enc.writeType(t, parents);
  t->serialization_ = w.release();
  t->hasSerialization_ = true;
}

// Returns the bytes without storing them in t, and accepts types that still contain bare cycles,
// which serializeType rejects.
std::string structuralTypeKey(const Type* t) {
  binaryTarnWriter w(128);
  valueEncoder<binaryTarnWriter> enc(w, nullptr);
  enc.allowBareCycles();
  std::vector<const Type*> parents;
  enc.writeType(t, parents);
  return w.release();
}

}  // namespace tarn::types
