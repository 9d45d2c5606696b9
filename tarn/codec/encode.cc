#include "tarn/codec/encode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/codec/binary_codec.h"
#include "tarn/codec/hashing_writer.h"
#include "tarn/tree/blob_leaf_sequence.h"
#include "tarn/tree/collection.h"
#include "tarn/tree/list_leaf_sequence.h"
#include "tarn/tree/map_leaf_sequence.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/tree/sequence.h"
#include "tarn/tree/set_leaf_sequence.h"
#include "tarn/util/prefetch.h"
#include "tarn/value/internal/value_ops.h"
#include "tarn/value/limits.h"
#include "tarn/value/struct.h"
#include "tarn/value/type_cache.h"
#include "tarn/value/value_prefetch.h"

namespace tarn {

namespace {

uint32_t CheckedCount(size_t n) {
  if (n > std::numeric_limits<uint32_t>::max())
    Chk.Fail(absl::StrFormat("%zu items do not fit an encoding", n));
  return static_cast<uint32_t>(n);
}

// The type of the refs that stand for hash-ordered keys of meta sequences.
const Type* RefOfBoolType() {
  static const Type* const kT = MakeRefType(BoolType());
  return kT;
}

// Made before main, so that its first use never falls inside a decode,
// which holds the static cache's lock that MakeRefType takes.
[[maybe_unused]] const Type* const kRefOfBoolMadeEarly = RefOfBoolType();

}  // namespace

// ---- types ----

template <class W>
inline void ValueEncoder<W>::AppendType(const Type* t) {
  if (!t->HasSerialization()) [[unlikely]]
    Chk.Fail("unreached");
  const std::string& s = t->Serialization();
  // Primitive types, the most common prefix, are a single byte.
  if (s.size() == 1) {
    w_.WriteUint8(static_cast<uint8_t>(s[0]));
  } else {
    w_.AppendBytes(s);
  }
}

template <class W>
void ValueEncoder<W>::WriteType(const Type* t, std::vector<const Type*>& parents) {
  TarnKind k = t->Kind();
  switch (k) {
    case kListKind:
    case kMapKind:
    case kRefKind:
    case kSetKind:
      WriteKind(k);
      for (const Type* e : t->compound_desc().elem_types) WriteType(e, parents);
      return;
    case kUnionKind: {
      const auto& members = t->compound_desc().elem_types;
      WriteKind(k);
      w_.WriteUint32(CheckedCount(members.size()));
      for (const Type* m : members) WriteType(m, parents);
      return;
    }
    case kStructKind:
      WriteStructType(t, parents);
      return;
    case kCycleKind:
      if (!allow_bare_cycles_) Chk.Fail("unreached");
      WriteCycle(t->cycle_desc().level);
      return;
    default:
      WriteKind(k);
      if (!IsPrimitiveKind(k)) Chk.True(false);
  }
}

template <class W>
void ValueEncoder<W>::WriteStructType(const Type* t, std::vector<const Type*>& parents) {
  auto it = std::find(parents.begin(), parents.end(), t);
  if (it != parents.end()) {
    WriteCycle(static_cast<uint32_t>(parents.end() - it - 1));
    return;
  }
  parents.push_back(t);
  const StructDesc& sd = t->struct_desc();
  WriteKind(kStructKind);
  w_.WriteString(sd.name);
  w_.WriteUint32(CheckedCount(sd.fields.size()));
  for (const Field& f : sd.fields) {
    w_.WriteString(f.name);
    WriteType(f.t, parents);
  }
  parents.pop_back();
}

template <class W>
void ValueEncoder<W>::WriteCycle(uint32_t level) {
  WriteKind(kCycleKind);
  w_.WriteUint32(level);
}

// ---- values ----

template <class W>
void ValueEncoder<W>::WriteValue(const Value& v) {
  if (v.IsNull()) Chk.Fail("cannot encode the null value");
  // The decoder's count: the value at depth_, its type's levels below it.
  // The primitive fields that WriteStruct writes in place are within the
  // bound whenever their struct is, as its type is at least two deep.
  if (++depth_ + static_cast<int>(v.Type()->Depth()) > kMaxDecodeDepth) [[unlikely]] {
    throw InvalidArgumentError(absl::StrFormat(
        "a value nested deeper than %d levels (with its type): it could not be read back",
        kMaxDecodeDepth));
  }
  WriteValueBody(v);
  depth_--;
}

template <class W>
void ValueEncoder<W>::WriteValueBody(const Value& v) {
  const Type* t = v.Type();
  AppendType(t);
  TarnKind k = t->Kind();
  switch (k) {
    case kBoolKind:
      w_.WriteBool(v.BoolData());
      return;
    case kNumberKind:
      w_.WriteFloat64(v.NumberData());
      return;
    case kStringKind:
      w_.WriteString(v.node<StringNode>().s);
      return;
    case kBlobKind:
    case kListKind:
    case kSetKind:
    case kMapKind:
      WriteCollection(v, k);
      return;
    case kRefKind:
      WriteRef(v);
      return;
    case kStructKind:
      WriteStruct(v);
      return;
    case kTypeKind:
      AppendType(v.TypeData());
      return;
    case kValueKind:
    case kCycleKind:
    case kUnionKind:
      Chk.Fail(absl::StrFormat("A value instance can never have type %s", KindToString(k)));
      return;
    default:
      Chk.Fail("Unknown TarnKind");
  }
}

template <class W>
void ValueEncoder<W>::WriteRef(const Value& r) {
  const RefNode& n = r.node<RefNode>();
  w_.WriteHash(n.target);
  w_.WriteUint64(n.height);
}

template <class W>
void ValueEncoder<W>::WriteStruct(const Value& v) {
  // Fields of the primitive kinds are written in place: their type is the
  // single kind byte, and a struct is mostly made of them.
  for (const Value& f : v.node<StructNode>().values) {
    const Type* t = f.Type();
    if (!t) [[unlikely]] {
      WriteValue(f);  // raises
      continue;
    }
    switch (t->Kind()) {
      case kBoolKind:
        w_.WriteUint8(kBoolKind);
        w_.WriteBool(f.BoolData());
        break;
      case kNumberKind:
        w_.WriteUint8(kNumberKind);
        w_.WriteFloat64(f.NumberData());
        break;
      case kStringKind:
        w_.WriteUint8(kStringKind);
        w_.WriteString(f.node<StringNode>().s);
        break;
      default:
        WriteValue(f);
    }
  }
}

template <class W>
void ValueEncoder<W>::WriteValueSlice(const std::vector<Value>& vs) {
  w_.WriteUint32(CheckedCount(vs.size()));
  for (const Value& v : vs) WriteValue(v);
}

template <class W>
void ValueEncoder<W>::WriteCollection(const Value& v, TarnKind k) {
  const Sequence& seq = *CollectionSequence(v);
  if (MaybeWriteMetaSequence(seq)) return;
  // Writing a leaf into bytes happens when its tree is stored, long after
  // the leaf was built: its elements are out of the caches, and those of a
  // sorted set or map lie at random in memory. Issuing their loads first
  // lets the misses overlap. (A leaf is hashed right after it is made, by
  // its chunk function, which does the same.)
  constexpr bool kPrefetch = std::is_same_v<W, BinaryTarnWriter>;
  switch (k) {
    case kListKind:
    case kSetKind: {  // writeListLeafSequence, writeSetLeafSequence
      const std::vector<Value>& values = k == kListKind
                                             ? static_cast<const ListLeafSequence&>(seq).Values()
                                             : static_cast<const SetLeafSequence&>(seq).Values();
      if constexpr (kPrefetch)
        PrefetchForEncoding(values.size(), [&](size_t i) -> const Value& { return values[i]; });
      WriteValueSlice(values);
      return;
    }
    case kMapKind: {  // writeMapLeafSequence
      const std::vector<MapEntry>& entries = static_cast<const MapLeafSequence&>(seq).Entries();
      if constexpr (kPrefetch) {
        PrefetchForEncoding(2 * entries.size(), [&](size_t i) -> const Value& {
          return i % 2 == 0 ? entries[i / 2].key : entries[i / 2].value;
        });
      }
      w_.WriteUint32(CheckedCount(entries.size()));
      for (const MapEntry& e : entries) {
        WriteValue(e.key);
        WriteValue(e.value);
      }
      return;
    }
    default: {  // writeBlobLeafSequence
      const std::span<const uint8_t> bytes = static_cast<const BlobLeafSequence&>(seq).Bytes();
      CheckedCount(bytes.size());
      w_.WriteBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  }
}

namespace {

// The buffer of v when v is a blob leaf whose buffer is its encoding, else
// null.
const std::shared_ptr<const std::string>* BlobLeafEncoding(const Value& v) {
  if (v.IsNull() || v.Type()->Kind() != kBlobKind) return nullptr;
  const Sequence& seq = *CollectionSequence(v);
  if (seq.SeqKind() != SequenceKind::kBlobLeaf) return nullptr;
  return static_cast<const BlobLeafSequence&>(seq).Encoding();
}

// The in-memory children of a node were made on other threads or long
// before; writing them copies their handles and their leaves' buffer
// handles, whose reference counts are changed by locked instructions that
// do not overlap their cache misses. So the memory those copies touch (each
// child's node, its sequence, a blob leaf's buffer handle) is asked for
// first, one level of pointers at a time for all children. Purely a hint.
void PrefetchChildren(const MetaSequenceData& tuples) {
  for (const MetaTuple& tuple : tuples) PrefetchNode(tuple.child);
  for (const MetaTuple& tuple : tuples) {
    if (!tuple.child.IsNull()) Line(CollectionSequence(tuple.child).get());
  }
  for (const MetaTuple& tuple : tuples) {
    if (const std::shared_ptr<const std::string>* enc = BlobLeafEncoding(tuple.child)) {
      Line(enc->get());
    }
  }
}

}  // namespace

template <class W>
bool ValueEncoder<W>::MaybeWriteMetaSequence(const Sequence& seq) {
  if (!seq.IsMeta()) {
    w_.WriteBool(false);
    return false;
  }
  const MetaSequenceData& tuples = static_cast<const MetaSequence&>(seq).Tuples();
  w_.WriteBool(true);
  w_.WriteUint32(CheckedCount(tuples.size()));
  if (vw_ != nullptr) {
    // The children held in memory are written first, together.
    PrefetchChildren(tuples);
    std::vector<Value> children;
    for (const MetaTuple& tuple : tuples) {
      if (!tuple.child.IsNull()) children.push_back(tuple.child);
    }
    if (!children.empty()) vw_->WriteValues(children);
  }
  for (const MetaTuple& tuple : tuples) {
    WriteValue(tuple.ref);
    if (tuple.key.is_ordered_by_value) {
      WriteValue(tuple.key.v);
    } else {
      // A Ref of Bool to the key's hash with height 0, written directly.
      Chk.False(tuple.key.h.IsEmpty());
      AppendType(RefOfBoolType());
      w_.WriteHash(tuple.key.h);
      w_.WriteUint64(0);
    }
    w_.WriteUint64(tuple.num_leaves);
  }
  return true;
}

template class ValueEncoder<BinaryTarnWriter>;
template class ValueEncoder<HashingWriter>;

// ---- entry points ----

void AssignHash(const Value& v, const Hash& h) {
  if (const HashSlot* slot = v.hash_slot()) slot->Set(h);
}

namespace {

// The bytes per item of the last list, set or map chunk this thread
// encoded, for leaves [0] and meta sequences [1]. Chunks of one tree are of
// similar sizes, so the next writer starts with room for its whole chunk:
// growing from the default doubles the buffer two or three times for a
// leaf, each time zero-filling the new room and copying what is written.
thread_local uint32_t tlBytesPerItem[2] = {0, 0};

// The sequence of v when v is a list, set or map, else null.
const Sequence* CollectionSeq(const Value& v) {
  if (v.IsNull()) return nullptr;
  switch (v.Type()->Kind()) {
    case kListKind:
    case kSetKind:
    case kMapKind:
      return CollectionSequence(v).get();
    default:
      return nullptr;
  }
}

}  // namespace

Chunk EncodeValue(const Value& v, ValueWriter* vw) {
  // A blob leaf usually lies in its own encoding: the chunk shares it.
  if (const std::shared_ptr<const std::string>* enc = BlobLeafEncoding(v)) {
    Hash h;
    const HashSlot* slot = v.hash_slot();
    if (!slot || !slot->Get(&h)) {
      h = Hash::FromData((*enc)->data(), (*enc)->size());
      AssignHash(v, h);
    }
    return Chunk(h, *enc);
  }
  constexpr uint64_t kDefaultCapacity = 2048;
  constexpr uint64_t kMaxGuessedCapacity = 256 * 1024;
  const Sequence* seq = CollectionSeq(v);
  uint64_t capacity = kDefaultCapacity;
  if (seq != nullptr && seq->SeqLen() > 0) {
    const uint64_t per_item = tlBytesPerItem[seq->IsMeta()];
    // An eighth more than the estimate: most chunks then fit, and the
    // buffer stays over half full, so release hands it over uncopied. The
    // cap bounds the cost of a wrong guess (a tree of large items followed
    // by one of small ones); past it the doublings cost little in
    // proportion.
    if (per_item > 0) {
      const uint64_t n = static_cast<uint64_t>(seq->SeqLen());
      capacity =
          std::clamp<uint64_t>(64 + n * per_item + n * per_item / 8, 64, kMaxGuessedCapacity);
    }
  }
  BinaryTarnWriter w(static_cast<uint32_t>(capacity));
  ValueEncoder<BinaryTarnWriter> enc(w, vw);
  enc.WriteValue(v);
  if (seq != nullptr && seq->SeqLen() > 0) {
    const uint64_t per_item = w.size() / static_cast<uint64_t>(seq->SeqLen());
    tlBytesPerItem[seq->IsMeta()] =
        static_cast<uint32_t>(std::min<uint64_t>(per_item, kMaxGuessedCapacity));
  }
  // A value hashed before keeps its digest in its slot: a leaf or a struct
  // named while its tree was built, a decoded value. Its bytes need no
  // second digest.
  if (const HashSlot* slot = v.hash_slot()) {
    Hash h;
    if (slot->Get(&h)) return Chunk(h, std::make_shared<const std::string>(w.Release()));
  }
  Chunk c = NewChunk(w.Release());
  AssignHash(v, c.Hash());
  return c;
}

Hash GetHash(const Value& v) {
  // Bools, numbers and short strings: the encoding in a stack buffer and one
  // digest of it. Their type prefix is the single kind byte.
  if (!v.IsNull()) {
    uint8_t buf[64];
    switch (v.Type()->Kind()) {
      case kBoolKind:
        buf[0] = kBoolKind;
        buf[1] = v.BoolData() ? 1 : 0;
        return Hash::FromData(buf, 2);
      case kNumberKind:
        buf[0] = kNumberKind;
        EncodeFixed64(reinterpret_cast<char*>(buf + 1), std::bit_cast<uint64_t>(v.NumberData()));
        return Hash::FromData(buf, 9);
      case kStringKind: {
        const std::string_view s = v.node<StringNode>().s;
        if (s.size() > sizeof buf - 5) break;
        buf[0] = kStringKind;
        EncodeFixed32(reinterpret_cast<char*>(buf + 1), static_cast<uint32_t>(s.size()));
        std::memcpy(buf + 5, s.data(), s.size());
        return Hash::FromData(buf, 5 + s.size());
      }
      case kBlobKind:
        if (const std::shared_ptr<const std::string>* enc = BlobLeafEncoding(v)) {
          Hash h = Hash::FromData((*enc)->data(), (*enc)->size());
          AssignHash(v, h);
          return h;
        }
        break;
      default:
        break;
    }
  }
  HashingWriter w;
  ValueEncoder<HashingWriter> enc(w, nullptr);
  enc.WriteValue(v);
  Hash h = w.Final();
  AssignHash(v, h);
  return h;
}

void SerializeType(Type* t) {
  BinaryTarnWriter w(128);
  ValueEncoder<BinaryTarnWriter> enc(w, nullptr);
  std::vector<const Type*> parents;
  enc.WriteType(t, parents);
  t->serialization_ = w.Release();
  t->has_serialization_ = true;
}

std::string StructuralTypeKey(const Type* t) {
  BinaryTarnWriter w(128);
  ValueEncoder<BinaryTarnWriter> enc(w, nullptr);
  enc.AllowBareCycles();
  std::vector<const Type*> parents;
  enc.WriteType(t, parents);
  return w.Release();
}

}  // namespace tarn
