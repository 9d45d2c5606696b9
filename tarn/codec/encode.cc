#include "tarn/codec/encode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>

#include "tarn/base/assertions.h"
#include "tarn/codec/binary_codec.h"
#include "tarn/tree/collection.h"
#include "tarn/codec/hashing_writer.h"
#include "tarn/tree/leaf_sequences.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/tree/sequence.h"
#include "tarn/value/struct.h"
#include "tarn/value/type_cache.h"
#include "tarn/value/value_prefetch.h"
#include "tarn/util/prefetch.h"

namespace tarn {

namespace {

uint32_t checkedCount(size_t n) {
  if (n > std::numeric_limits<uint32_t>::max())
    Chk.Fail(Sprintf("%zu items do not fit an encoding", n));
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
  if (!t->hasSerialization()) [[unlikely]]
    Chk.Fail("unreached");
  const std::string& s = t->serialization();
  // Primitive types, the most common prefix, are a single byte.
  if (s.size() == 1) {
    w_.writeUint8(static_cast<uint8_t>(s[0]));
  } else {
    w_.appendBytes(s);
  }
}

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
      w_.writeUint32(checkedCount(members.size()));
      for (const Type* m : members) writeType(m, parents);
      return;
    }
    case StructKind:
      writeStructType(t, parents);
      return;
    case CycleKind:
      if (!allowBareCycles_) Chk.Fail("unreached");
      writeCycle(t->cycleDesc().level);
      return;
    default:
      writeKind(k);
      if (!IsPrimitiveKind(k)) Chk.True(false);
  }
}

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
  if (v.IsNull()) Chk.Fail("cannot encode the null value");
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
      appendType(v.typeData());
      return;
    case ValueKind:
    case CycleKind:
    case UnionKind:
      Chk.Fail(Sprintf("A value instance can never have type %s", KindToString(k)));
      return;
    default:
      Chk.Fail("Unknown TarnKind");
  }
}

template <class W>
void valueEncoder<W>::writeRef(const Value& r) {
  const RefNode& n = r.node<RefNode>();
  w_.writeHash(n.target);
  w_.writeUint64(n.height);
}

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

template <class W>
void valueEncoder<W>::writeCollection(const Value& v, TarnKind k) {
  const sequence& seq = *collectionSequence(v);
  if (maybeWriteMetaSequence(seq)) return;
  // Writing a leaf into bytes happens when its tree is stored, long after
  // the leaf was built: its elements are out of the caches, and those of a
  // sorted set or map lie at random in memory. Issuing their loads first
  // lets the misses overlap. (A leaf is hashed right after it is made, by
  // its chunk function, which does the same.)
  constexpr bool kPrefetch = std::is_same_v<W, binaryTarnWriter>;
  switch (k) {
    case ListKind:
    case SetKind: {  // writeListLeafSequence, writeSetLeafSequence
      const ValueSlice& values = k == ListKind ? static_cast<const listLeafSequence&>(seq).values()
                                               : static_cast<const setLeafSequence&>(seq).values();
      if constexpr (kPrefetch)
        prefetchForEncoding(values.size(), [&](size_t i) -> const Value& { return values[i]; });
      writeValueSlice(values);
      return;
    }
    case MapKind: {  // writeMapLeafSequence
      const mapEntrySlice& entries = static_cast<const mapLeafSequence&>(seq).entries();
      if constexpr (kPrefetch) {
        prefetchForEncoding(2 * entries.size(), [&](size_t i) -> const Value& {
          return i % 2 == 0 ? entries[i / 2].key : entries[i / 2].value;
        });
      }
      w_.writeUint32(checkedCount(entries.size()));
      for (const mapEntry& e : entries) {
        writeValue(e.key);
        writeValue(e.value);
      }
      return;
    }
    default: {  // writeBlobLeafSequence
      const std::span<const uint8_t> bytes = static_cast<const blobLeafSequence&>(seq).bytes();
      checkedCount(bytes.size());
      w_.writeBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  }
}

namespace {

// The buffer of v when v is a blob leaf whose buffer is its encoding, else
// null.
const std::shared_ptr<const std::string>* blobLeafEncoding(const Value& v) {
  if (v.IsNull() || v.Type()->Kind() != BlobKind) return nullptr;
  const sequence& seq = *collectionSequence(v);
  if (seq.seqKind() != sequenceKind::blobLeaf) return nullptr;
  return static_cast<const blobLeafSequence&>(seq).encoding();
}

// The in-memory children of a node were made on other threads or long
// before; writing them copies their handles and their leaves' buffer
// handles, whose reference counts are changed by locked instructions that
// do not overlap their cache misses. So the memory those copies touch (each
// child's node, its sequence, a blob leaf's buffer handle) is asked for
// first, one level of pointers at a time for all children. Purely a hint.
void prefetchChildren(const metaSequenceData& tuples) {
  for (const metaTuple& tuple : tuples) prefetchNode(tuple.child);
  for (const metaTuple& tuple : tuples) {
    if (!tuple.child.IsNull()) Line(collectionSequence(tuple.child).get());
  }
  for (const metaTuple& tuple : tuples) {
    if (const std::shared_ptr<const std::string>* enc = blobLeafEncoding(tuple.child)) {
      Line(enc->get());
    }
  }
}

}  // namespace

template <class W>
bool valueEncoder<W>::maybeWriteMetaSequence(const sequence& seq) {
  if (!seq.isMeta()) {
    w_.writeBool(false);
    return false;
  }
  const metaSequenceData& tuples = static_cast<const metaSequence&>(seq).tuples();
  w_.writeBool(true);
  w_.writeUint32(checkedCount(tuples.size()));
  if (vw_ != nullptr) {
    // The children held in memory are written first, together.
    prefetchChildren(tuples);
    ValueSlice children;
    for (const metaTuple& tuple : tuples) {
      if (!tuple.child.IsNull()) children.push_back(tuple.child);
    }
    if (!children.empty()) vw_->WriteValues(children);
  }
  for (const metaTuple& tuple : tuples) {
    writeValue(tuple.ref);
    if (tuple.key.isOrderedByValue) {
      writeValue(tuple.key.v);
    } else {
      // A Ref of Bool to the key's hash with height 0, written directly.
      Chk.False(tuple.key.h.IsEmpty());
      appendType(refOfBoolType());
      w_.writeHash(tuple.key.h);
      w_.writeUint64(0);
    }
    w_.writeUint64(tuple.numLeaves);
  }
  return true;
}

template class valueEncoder<binaryTarnWriter>;
template class valueEncoder<hashingWriter>;

// ---- entry points ----

void assignHash(const Value& v, const Hash& h) {
  if (const HashSlot* slot = v.hashSlot()) slot->Set(h);
}

namespace {

// The bytes per item of the last list, set or map chunk this thread
// encoded, for leaves [0] and meta sequences [1]. Chunks of one tree are of
// similar sizes, so the next writer starts with room for its whole chunk:
// growing from the default doubles the buffer two or three times for a
// leaf, each time zero-filling the new room and copying what is written.
thread_local uint32_t tlBytesPerItem[2] = {0, 0};

// The sequence of v when v is a list, set or map, else null.
const sequence* collectionSeq(const Value& v) {
  if (v.IsNull()) return nullptr;
  switch (v.Type()->Kind()) {
    case ListKind:
    case SetKind:
    case MapKind:
      return collectionSequence(v).get();
    default:
      return nullptr;
  }
}

}  // namespace

Chunk EncodeValue(const Value& v, ValueWriter* vw) {
  // A blob leaf usually lies in its own encoding: the chunk shares it.
  if (const std::shared_ptr<const std::string>* enc = blobLeafEncoding(v)) {
    Hash h;
    const HashSlot* slot = v.hashSlot();
    if (!slot || !slot->Get(&h)) {
      h = FromData((*enc)->data(), (*enc)->size());
      assignHash(v, h);
    }
    return Chunk(h, *enc);
  }
  constexpr uint64_t kDefaultCapacity = 2048;
  constexpr uint64_t kMaxGuessedCapacity = 256 * 1024;
  const sequence* seq = collectionSeq(v);
  uint64_t capacity = kDefaultCapacity;
  if (seq != nullptr && seq->seqLen() > 0) {
    const uint64_t perItem = tlBytesPerItem[seq->isMeta()];
    // An eighth more than the estimate: most chunks then fit, and the
    // buffer stays over half full, so release hands it over uncopied. The
    // cap bounds the cost of a wrong guess (a tree of large items followed
    // by one of small ones); past it the doublings cost little in
    // proportion.
    if (perItem > 0) {
      const uint64_t n = static_cast<uint64_t>(seq->seqLen());
      capacity = std::clamp<uint64_t>(64 + n * perItem + n * perItem / 8, 64, kMaxGuessedCapacity);
    }
  }
  binaryTarnWriter w(static_cast<uint32_t>(capacity));
  valueEncoder<binaryTarnWriter> enc(w, vw);
  enc.writeValue(v);
  if (seq != nullptr && seq->seqLen() > 0) {
    const uint64_t perItem = w.size() / static_cast<uint64_t>(seq->seqLen());
    tlBytesPerItem[seq->isMeta()] =
        static_cast<uint32_t>(std::min<uint64_t>(perItem, kMaxGuessedCapacity));
  }
  // A value hashed before keeps its digest in its slot: a leaf or a struct
  // named while its tree was built, a decoded value. Its bytes need no
  // second digest.
  if (const HashSlot* slot = v.hashSlot()) {
    Hash h;
    if (slot->Get(&h)) return Chunk(h, std::make_shared<const std::string>(w.release()));
  }
  Chunk c = NewChunk(w.release());
  assignHash(v, c.Hash());
  return c;
}

Hash getHash(const Value& v) {
  // Bools, numbers and short strings: the encoding in a stack buffer and one
  // digest of it. Their type prefix is the single kind byte.
  if (!v.IsNull()) {
    uint8_t buf[64];
    switch (v.Type()->Kind()) {
      case BoolKind:
        buf[0] = BoolKind;
        buf[1] = v.boolData() ? 1 : 0;
        return FromData(buf, 2);
      case NumberKind:
        buf[0] = NumberKind;
        codec::store64(reinterpret_cast<char*>(buf + 1), std::bit_cast<uint64_t>(v.numberData()));
        return FromData(buf, 9);
      case StringKind: {
        const std::string_view s = v.node<StringNode>().s;
        if (s.size() > sizeof buf - 5) break;
        buf[0] = StringKind;
        codec::store32(reinterpret_cast<char*>(buf + 1), static_cast<uint32_t>(s.size()));
        std::memcpy(buf + 5, s.data(), s.size());
        return FromData(buf, 5 + s.size());
      }
      case BlobKind:
        if (const std::shared_ptr<const std::string>* enc = blobLeafEncoding(v)) {
          Hash h = FromData((*enc)->data(), (*enc)->size());
          assignHash(v, h);
          return h;
        }
        break;
      default:
        break;
    }
  }
  hashingWriter w;
  valueEncoder<hashingWriter> enc(w, nullptr);
  enc.writeValue(v);
  Hash h = w.Final();
  assignHash(v, h);
  return h;
}

void serializeType(Type* t) {
  binaryTarnWriter w(128);
  valueEncoder<binaryTarnWriter> enc(w, nullptr);
  std::vector<const Type*> parents;
  enc.writeType(t, parents);
  t->serialization_ = w.release();
  t->hasSerialization_ = true;
}

std::string structuralTypeKey(const Type* t) {
  binaryTarnWriter w(128);
  valueEncoder<binaryTarnWriter> enc(w, nullptr);
  enc.allowBareCycles();
  std::vector<const Type*> parents;
  enc.writeType(t, parents);
  return w.release();
}

}  // namespace tarn
