#include "tarn/codec/decode.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "tarn/base/assertions.h"
#include "tarn/codec/binary_codec.h"
#include "tarn/collections/blob.h"
#include "tarn/codec/encode.h"
#include "tarn/tree/leaf_sequences.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/collections/set.h"
#include "tarn/value/struct.h"

namespace tarn {

namespace {

// A run of nodes of one kind in one heap block, made in place one after
// another and destroyed together with the block. The nodes never move.
// Only the decoder that fills a block writes to it, before any value over
// its nodes is published; after that it is immutable like every node.
template <class N>
class nodeBlock {
 public:
  explicit nodeBlock(size_t cap) : cap_(cap), mem_(static_cast<N*>(::operator new(cap * sizeof(N)))) {}
  nodeBlock(const nodeBlock&) = delete;
  nodeBlock& operator=(const nodeBlock&) = delete;
  ~nodeBlock() {
    for (size_t i = size_; i-- > 0;) mem_[i].~N();
    ::operator delete(mem_);
  }

  bool full() const { return size_ == cap_; }
  // REQUIRES: !full().
  template <class... A>
  N* emplace(A&&... args) {
    N* p = new (mem_ + size_) N(std::forward<A>(args)...);
    size_++;
    return p;
  }

 private:
  size_t cap_;
  size_t size_ = 0;
  N* mem_;
};

// Hands out nodes from shared blocks: a value over one of them owns the whole
// block (an aliasing shared_ptr), so the nodes of a chunk's elements cost a
// heap allocation per block instead of one per node. A pooled node must hold
// no value whose node lies in a block of the same pool, or the block would
// keep itself alive.
template <class N>
class nodePool {
 public:
  // A new node built from args; a full block is followed by one of
  // cap(made()) nodes (asked only then).
  template <class Cap, class... A>
  std::shared_ptr<const N> make(const Cap& cap, A&&... args) {
    if (!block_ || block_->full()) block_ = std::make_shared<nodeBlock<N>>(std::max<size_t>(cap(made_), 1));
    const N* p = block_->emplace(std::forward<A>(args)...);
    made_++;
    return std::shared_ptr<const N>(block_, p);
  }
  uint64_t made() const { return made_; }

 private:
  std::shared_ptr<nodeBlock<N>> block_;
  uint64_t made_ = 0;
};

// The strings of a chunk: their nodes in one run and their bytes in one
// buffer, both owned by the block, so that a chunk's strings cost one or two
// heap allocations per block instead of one per string.
class stringBlock {
 public:
  stringBlock(size_t nodes, size_t bytes) : nodes_(nodes), bytes_(new char[bytes]), bytesCap_(bytes) {}

  bool fits(size_t n) const { return !nodes_.full() && n <= bytesCap_ - bytesUsed_; }
  // REQUIRES: fits(s.size()).
  const StringNode* add(std::string_view s) {
    char* p = bytes_.get() + bytesUsed_;
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    bytesUsed_ += s.size();
    return nodes_.emplace(std::string_view(p, s.size()));
  }

 private:
  nodeBlock<StringNode> nodes_;
  std::unique_ptr<char[]> bytes_;
  size_t bytesCap_;
  size_t bytesUsed_ = 0;
};

// Hands out string nodes from shared string blocks, as nodePool does.
class stringPool {
 public:
  // A node holding a copy of s. A new block is made for cap(made()) strings
  // and room for their bytes, estimated from s and bounded by the input
  // left (`remaining`), which no chunk's strings can exceed.
  template <class Cap>
  std::shared_ptr<const StringNode> make(const Cap& cap, std::string_view s, size_t remaining) {
    if (!block_ || !block_->fits(s.size())) {
      const size_t nodes = std::max<size_t>(cap(made_), 1);
      const size_t perString = std::max<size_t>(s.size(), 16);
      const size_t bytes = s.size() + std::min(remaining, (nodes - 1) * perString);
      block_ = std::make_shared<stringBlock>(nodes, bytes);
    }
    const StringNode* p = block_->add(s);
    made_++;
    return std::shared_ptr<const StringNode>(block_, p);
  }
  uint64_t made() const { return made_; }

 private:
  std::shared_ptr<stringBlock> block_;
  uint64_t made_ = 0;
};

class valueDecoder {
 public:
  valueDecoder(std::string_view in, binaryTarnReader& r, ValueReaderPtr vr, TypeCache& tc)
      : in_(in), r_(r), vr_(std::move(vr)), tc_(tc) {}
  valueDecoder(const valueDecoder&) = delete;
  valueDecoder& operator=(const valueDecoder&) = delete;

  Value readValue();
  const Type* readType();

 private:
  // Counts one level of nesting for the life of the object.
  class nested {
   public:
    explicit nested(valueDecoder& d) : d_(d) {
      if (++d_.depth_ > kMaxDecodeDepth) {
        --d_.depth_;
        Chk.Fail(Sprintf("encoding nested deeper than %d levels", kMaxDecodeDepth));
      }
    }
    ~nested() { --d_.depth_; }

   private:
    valueDecoder& d_;
  };

  TarnKind readKind() { return static_cast<TarnKind>(r_.readUint8()); }
  uint32_t readIdent() { return tc_.idents().GetId(r_.readStringView()); }
  // A count of items each at least minBytes long, checked against the bytes
  // that remain so that no allocation is sized by a bogus count.
  uint32_t readCount(size_t minBytes) {
    uint32_t n = r_.readUint32();
    if (n > r_.remaining() / minBytes)
      Chk.Fail(Sprintf("count %u exceeds the %zu bytes left", n, r_.remaining()));
    return n;
  }

  const Type* readStructType();
  const Type* readCachedStructType();
  const Type* recentStructType(uint32_t start);
  void rememberStructType(uint32_t start, const Type* t);

  Value readRef(const Type* t);
  // The ref that starts a meta tuple. The tuples of a node usually share
  // one ref type: `known` is the last one read, whose encoding is then
  // recognised by its bytes without the general type reader.
  Ref readTupleRef(const Type*& known);
  Value readStruct(const Type* t);
  ValueSlice readValueSequence();
  Value readList(const Type* t);
  Value readSet(const Type* t);
  Value readMap(const Type* t);
  Value readBlob();
  metaSequenceData readMetaSequence();

  // The items of the sequence being read, for sizing node blocks: a block
  // holds about as many nodes as the items still to come need, judging by
  // the items read so far. Saved and restored around nested sequences.
  struct sequenceProgress {
    uint32_t total = 0;
    uint32_t done = 0;
    uint64_t stringsAtStart = 0;
    uint64_t structsAtStart = 0;
  };
  class inSequence {
   public:
    inSequence(valueDecoder& d, uint32_t total) : d_(d), saved_(d.seq_) {
      d_.seq_ = sequenceProgress{total, 0, d_.strings_.made(), d_.structs_.made()};
    }
    ~inSequence() { d_.seq_ = saved_; }
    void itemDone() { d_.seq_.done++; }

   private:
    valueDecoder& d_;
    sequenceProgress saved_;
  };
  size_t blockSize(uint64_t madeInSequence) const;
  Value readStringValue();

  std::string_view in_;  // what r_ reads
  binaryTarnReader& r_;
  ValueReaderPtr vr_;
  TypeCache& tc_;
  int depth_ = 0;

  stringPool strings_;
  nodePool<StructNode> structs_;
  sequenceProgress seq_;
  // Values that may embed refs (refs, collections, blobs) read so far: a
  // leaf whose items added none holds no chunks.
  uint64_t chunky_ = 0;

  // Struct types just read, found again by comparing their serialization
  // with the input: the elements of a struct collection repeat one type,
  // which then costs one memcmp instead of a trie walk. Sound because equal
  // bytes walk the same trie path of the same cache.
  static constexpr int kRecent = 4;
  const Type* recent_[kRecent] = {};
  int nextRecent_ = 0;
};

// ---- types ----

const Type* valueDecoder::readType() {
  nested guard(*this);
  TarnKind k = readKind();
  switch (k) {
    case ListKind:
    case SetKind:
    case RefKind:
      return tc_.getCompoundType(k, readType());
    case MapKind: {
      const Type* key = readType();
      const Type* value = readType();
      return tc_.getCompoundType(MapKind, key, value);
    }
    case UnionKind: {
      uint32_t n = readCount(1);
      std::vector<const Type*> members;
      members.reserve(n);
      for (uint32_t i = 0; i < n; i++) members.push_back(readType());
      return tc_.getCompoundType(UnionKind, members);
    }
    case StructKind:
      return readStructType();
    case CycleKind:
      return tc_.getCyclicType(r_.readUint32());
    default:
      if (!IsPrimitiveKind(k)) Chk.True(false);
      return MakePrimitiveType(k);
  }
}

// Called after the struct kind byte.
const Type* valueDecoder::readStructType() {
  uint32_t start = r_.pos();
  if (const Type* t = recentStructType(start)) return t;
  const Type* t = readCachedStructType();
  if (!t) {
    r_.seek(start);
    std::string name = r_.readString();
    uint32_t n = readCount(5);  // a field is at least a name length and a kind byte
    std::vector<std::string> names;
    std::vector<const Type*> types;
    names.reserve(n);
    types.reserve(n);
    for (uint32_t i = 0; i < n; i++) {
      names.push_back(r_.readString());
      types.push_back(readType());
    }
    t = tc_.makeStructType(name, names, types);
  }
  rememberStructType(start, t);
  return t;
}

// Follows the struct trie path while reading; the type at its end, or null.
const Type* valueDecoder::readCachedStructType() {
  typeTrie* node = tc_.trieRoot(StructKind)->Traverse(readIdent());
  uint32_t n = readCount(5);
  for (uint32_t i = 0; i < n; i++) {
    node = node->Traverse(readIdent());
    node = node->Traverse(readType()->id());
  }
  return node->t;
}

const Type* valueDecoder::recentStructType(uint32_t start) {
  // The serialization includes the struct kind byte, read just before start.
  const std::string_view rest = in_.substr(start - 1);
  for (const Type* t : recent_) {
    if (!t) continue;
    const std::string& s = t->serialization();
    if (s.size() <= rest.size() && std::memcmp(s.data(), rest.data(), s.size()) == 0) {
      r_.seek(start - 1 + static_cast<uint32_t>(s.size()));
      return t;
    }
  }
  return nullptr;
}

void valueDecoder::rememberStructType(uint32_t start, const Type* t) {
  const std::string& s = t->serialization();
  if (!t->hasSerialization() || r_.pos() - (start - 1) != s.size()) return;
  if (std::memcmp(in_.substr(start - 1).data(), s.data(), s.size()) != 0) return;
  for (const Type* known : recent_) {
    if (known == t) return;
  }
  recent_[nextRecent_] = t;
  nextRecent_ = (nextRecent_ + 1) % kRecent;
}

// ---- values ----

Value valueDecoder::readStringValue() {
  auto cap = [this](uint64_t made) { return blockSize(made - seq_.stringsAtStart); };
  const std::string_view s = r_.readStringView();
  return newStringFromNode(strings_.make(cap, s, r_.remaining()));
}

size_t valueDecoder::blockSize(uint64_t madeInSequence) const {
  // Every string or struct takes at least 5 bytes (kind, length or fields).
  const size_t most = r_.remaining() / 5 + 1;
  size_t want = 8;
  if (seq_.done > 0) {
    const uint64_t left = seq_.total - seq_.done;  // the current item among them
    want = static_cast<size_t>((madeInSequence * left + seq_.done - 1) / seq_.done + 1);
  }
  return std::min(want, most);
}

Value valueDecoder::readValue() {
  nested guard(*this);
  // Bools, numbers and strings, the bulk of most chunks, are read without
  // the general type reader. Their type is one byte, read one level deeper,
  // so the depth limit applies to it as there.
  const TarnKind next = r_.remaining() > 0 ? static_cast<TarnKind>(in_[r_.pos()]) : ValueKind;
  switch (next) {
    case BoolKind:
    case NumberKind:
    case StringKind: {
      if (depth_ + 1 > kMaxDecodeDepth)
        Chk.Fail(Sprintf("encoding nested deeper than %d levels", kMaxDecodeDepth));
      r_.readUint8();
      if (next == NumberKind) return Number(r_.readFloat64());
      if (next == BoolKind) return Bool(r_.readBool());
      return readStringValue();
    }
    default:
      break;
  }
  const Type* t = readType();
  TarnKind k = t->Kind();
  switch (k) {
    case BoolKind:
      return Bool(r_.readBool());
    case NumberKind:
      return Number(r_.readFloat64());
    case StringKind:
      return readStringValue();
    case BlobKind:
      return readBlob();
    case ListKind:
      return readList(t);
    case SetKind:
      return readSet(t);
    case MapKind:
      return readMap(t);
    case RefKind:
      return readRef(t);
    case StructKind:
      return readStruct(t);
    case TypeKind:
      return TypeValue(readType());
    case ValueKind:
    case CycleKind:
    case UnionKind:
      Chk.Fail(Sprintf("A value instance can never have type %s", KindToString(k)));
      return Value();
    default:
      Chk.Fail("not reachable");
      return Value();
  }
}

Value valueDecoder::readRef(const Type* t) {
  chunky_++;
  Hash target = r_.readHash();
  uint64_t height = r_.readUint64();
  return constructRef(t, target, height);
}

Ref valueDecoder::readTupleRef(const Type*& known) {
  if (known != nullptr) {
    const std::string& s = known->serialization();
    if (r_.remaining() >= s.size() && std::memcmp(in_.data() + r_.pos(), s.data(), s.size()) == 0) {
      // The same depth as readValue, which accepted these bytes before.
      nested guard(*this);
      r_.seek(r_.pos() + static_cast<uint32_t>(s.size()));
      return Ref(readRef(known));
    }
  }
  const uint32_t start = r_.pos();
  Value ref = readValue();
  if (ref.Kind() != RefKind) {
    Chk.Fail(Sprintf("a meta tuple starts with a Ref, not a %s", KindToString(ref.Kind())));
  }
  const Type* t = ref.Type();
  const std::string& s = t->serialization();
  // Remembered only when its bytes are exactly what was read.
  if (t->hasSerialization() && r_.pos() - start == s.size() + kDigestSize + sizeof(uint64_t) &&
      std::memcmp(in_.data() + start, s.data(), s.size()) == 0) {
    known = t;
  }
  return Ref(ref);
}

Value valueDecoder::readStruct(const Type* t) {
  const StructDesc& sd = t->structDesc();
  ValueSlice values;
  values.reserve(sd.fields.size());
  for (size_t i = 0; i < sd.fields.size(); i++) values.push_back(readValue());
  // A pooled node must not lead back to its own block, or the block would
  // own itself: only structs of flat fields (whose nodes, if any, are
  // strings or refs) share a block; the others are allocated alone.
  for (const Value& v : values) {
    const TarnKind k = v.Type()->Kind();
    if (k != BoolKind && k != NumberKind && k != StringKind && k != RefKind && k != TypeKind)
      return newStructUnchecked(t, std::move(values));
  }
  auto cap = [this](uint64_t made) { return blockSize(made - seq_.structsAtStart); };
  return newStructFromNode(t, structs_.make(cap, std::move(values)));
}

ValueSlice valueDecoder::readValueSequence() {
  uint32_t n = readCount(2);  // the smallest value, a bool, is two bytes
  ValueSlice values;
  values.reserve(n);
  inSequence progress(*this, n);
  for (uint32_t i = 0; i < n; i++) {
    values.push_back(readValue());
    progress.itemDone();
  }
  return values;
}

Value valueDecoder::readList(const Type* t) {
  chunky_++;
  if (r_.readBool()) return newList(newIndexedMetaSequence(readMetaSequence(), t, vr_));
  const uint64_t before = chunky_;
  ValueSlice values = readValueSequence();
  return newList(newListLeafSequenceWithType(vr_, std::move(values), t, chunky_ == before));
}

Value valueDecoder::readSet(const Type* t) {
  chunky_++;
  if (r_.readBool()) return newSet(newOrderedMetaSequence(readMetaSequence(), t, vr_));
  const uint64_t before = chunky_;
  ValueSlice values = readValueSequence();
  return newSet(newSetLeafSequenceWithType(vr_, std::move(values), t, chunky_ == before));
}

Value valueDecoder::readMap(const Type* t) {
  chunky_++;
  if (r_.readBool()) return newMap(newOrderedMetaSequence(readMetaSequence(), t, vr_));
  uint32_t n = readCount(4);  // two values of at least two bytes
  const uint64_t before = chunky_;
  mapEntrySlice entries;
  entries.reserve(n);
  inSequence progress(*this, n);
  for (uint32_t i = 0; i < n; i++) {
    Value key = readValue();
    Value value = readValue();
    entries.push_back(mapEntry{std::move(key), std::move(value)});
    progress.itemDone();
  }
  return newMap(newMapLeafSequenceWithType(vr_, std::move(entries), t, chunky_ == before));
}

Value valueDecoder::readBlob() {
  chunky_++;
  if (r_.readBool()) return newBlob(newIndexedMetaSequence(readMetaSequence(), BlobType(), vr_));
  std::string_view bytes = r_.readStringView();
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  return newBlob(newBlobLeafSequence(vr_, std::span<const uint8_t>(p, bytes.size())));
}

metaSequenceData valueDecoder::readMetaSequence() {
  // A tuple is at least a ref (1 + 20 + 8 bytes), a key (2) and a count (8).
  uint32_t n = readCount(39);
  metaSequenceData tuples;
  tuples.reserve(n);
  const Type* refType = nullptr;
  for (uint32_t i = 0; i < n; i++) {
    Ref ref = readTupleRef(refType);
    Value key = readValue();
    orderedKey k =
        key.Kind() == RefKind ? orderedKeyFromHash(Ref(key).TargetHash()) : newOrderedKey(key);
    uint64_t numLeaves = r_.readUint64();
    tuples.push_back(newMetaTuple(std::move(ref), std::move(k), numLeaves, Value()));
  }
  return tuples;
}

}  // namespace

Value DecodeFromBytes(std::string_view bytes, ValueReaderPtr vr, TypeCache& tc) {
  if (bytes.size() >= kMaxEncodingSize) Chk.Fail("encoding too large");
  TypeCacheLock lock(tc);
  binaryTarnReader r(bytes);
  valueDecoder dec(bytes, r, std::move(vr), tc);
  return dec.readValue();
}

Value DecodeValue(const Chunk& c, ValueReaderPtr vr) {
  Chk.False(c.IsEmpty());
  // A chunk that is exactly a blob leaf names no type but Blob: the leaf
  // shares the chunk's bytes, and needs neither the type cache nor a copy.
  if (isBlobLeafEncoding(c.Data())) {
    Value v = newBlob(newBlobLeafSequenceOver(std::move(vr), c.DataPtr()));
    assignHash(v, c.Hash());
    return v;
  }
  Value v = DecodeFromBytes(c.Data(), std::move(vr), staticTypeCache());
  TarnKind k = v.Kind();
  if (k == StructKind || k == ListKind || k == SetKind || k == MapKind || k == BlobKind) {
    assignHash(v, c.Hash());
  }
  return v;
}

}  // namespace tarn
