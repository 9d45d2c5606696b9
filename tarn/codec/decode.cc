#include "tarn/codec/decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/codec/binary_codec.h"
#include "tarn/codec/encode.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/tree/blob_leaf_sequence.h"
#include "tarn/tree/indexed_meta_sequence.h"
#include "tarn/tree/list_leaf_sequence.h"
#include "tarn/tree/map_leaf_sequence.h"
#include "tarn/tree/ordered_meta_sequence.h"
#include "tarn/tree/set_leaf_sequence.h"
#include "tarn/value/struct.h"
#include "tarn/value/type_hold.h"

namespace tarn {

namespace {

// A run of nodes of one kind in one heap block, made in place one after
// another and destroyed together with the block. The nodes never move.
// Only the decoder that fills a block writes to it, before any value over
// its nodes is published; after that it is immutable like every node.
template <class N>
class NodeBlock {
 public:
  explicit NodeBlock(size_t cap)
      : cap_(cap), mem_(static_cast<N*>(::operator new(cap * sizeof(N)))) {}
  NodeBlock(const NodeBlock&) = delete;
  NodeBlock& operator=(const NodeBlock&) = delete;
  ~NodeBlock() {
    for (size_t i = size_; i-- > 0;) mem_[i].~N();
    ::operator delete(mem_);
  }

  bool Full() const { return size_ == cap_; }
  // The block keeps `hold` (the counts of its nodes' types) while it lives.
  void Keep(const std::shared_ptr<TypeHold>& hold) {
    if (hold_ == nullptr) hold_ = hold;
  }
  // REQUIRES: !full().
  template <class... A>
  N* Emplace(A&&... args) {
    N* p = new (mem_ + size_) N(std::forward<A>(args)...);
    size_++;
    return p;
  }

 private:
  size_t cap_;
  size_t size_ = 0;
  N* mem_;
  std::shared_ptr<TypeHold> hold_;
};

// Hands out nodes from shared blocks: a value over one of them owns the whole
// block (an aliasing shared_ptr), so the nodes of a chunk's elements cost a
// heap allocation per block instead of one per node. A pooled node must hold
// no value whose node lies in a block of the same pool, or the block would
// keep itself alive.
template <class N>
class NodePool {
 public:
  // A new node built from args, whose block keeps `hold` unless it is
  // null; a full block is followed by one of cap(made()) nodes (asked only
  // then).
  template <class Cap, class... A>
  std::shared_ptr<const N> Make(const Cap& cap, const std::shared_ptr<TypeHold>* hold,
                                A&&... args) {
    if (!block_ || block_->Full())
      block_ = std::make_shared<NodeBlock<N>>(std::max<size_t>(cap(made_), 1));
    if (hold != nullptr) block_->Keep(*hold);
    const N* p = block_->Emplace(std::forward<A>(args)...);
    made_++;
    return std::shared_ptr<const N>(block_, p);
  }
  uint64_t Made() const { return made_; }

 private:
  std::shared_ptr<NodeBlock<N>> block_;
  uint64_t made_ = 0;
};

// The strings of a chunk: their nodes in one run and their bytes in one
// buffer, both owned by the block, so that a chunk's strings cost one or two
// heap allocations per block instead of one per string.
class StringBlock {
 public:
  StringBlock(size_t nodes, size_t bytes)
      : nodes_(nodes), bytes_(new char[bytes]), bytes_cap_(bytes) {}

  bool Fits(size_t n) const { return !nodes_.Full() && n <= bytes_cap_ - bytes_used_; }
  // REQUIRES: fits(s.size()).
  const StringNode* Add(std::string_view s) {
    char* p = bytes_.get() + bytes_used_;
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    bytes_used_ += s.size();
    return nodes_.Emplace(std::string_view(p, s.size()));
  }

 private:
  NodeBlock<StringNode> nodes_;
  std::unique_ptr<char[]> bytes_;
  size_t bytes_cap_;
  size_t bytes_used_ = 0;
};

// Hands out string nodes from shared string blocks, as NodePool does.
class StringPool {
 public:
  // A node holding a copy of s. A new block is made for cap(made()) strings
  // and room for their bytes, estimated from s and bounded by the input
  // left (`remaining`), which no chunk's strings can exceed.
  template <class Cap>
  std::shared_ptr<const StringNode> Make(const Cap& cap, std::string_view s, size_t remaining) {
    if (!block_ || !block_->Fits(s.size())) {
      const size_t nodes = std::max<size_t>(cap(made_), 1);
      const size_t per_string = std::max<size_t>(s.size(), 16);
      const size_t bytes = s.size() + std::min(remaining, (nodes - 1) * per_string);
      block_ = std::make_shared<StringBlock>(nodes, bytes);
    }
    const StringNode* p = block_->Add(s);
    made_++;
    return std::shared_ptr<const StringNode>(block_, p);
  }
  uint64_t Made() const { return made_; }

 private:
  std::shared_ptr<StringBlock> block_;
  uint64_t made_ = 0;
};

// A node together with the hold of its chunk's types: the owner of a
// decoded node whose value's type is counted. Owning the hold, not owned
// by it, so that nodes holding values over the same hold make no cycle.
struct HeldNode {
  std::shared_ptr<TypeHold> hold;
  std::shared_ptr<const void> node;
};

template <class N>
std::shared_ptr<const N> HoldNode(const std::shared_ptr<TypeHold>& hold,
                                  std::shared_ptr<const N> p) {
  const N* raw = p.get();
  auto owner = std::make_shared<HeldNode>(HeldNode{hold, std::move(p)});
  return std::shared_ptr<const N>(std::move(owner), raw);
}

// A copy of a value over another pointer to its node.
class Renoded : public Value {
 public:
  Renoded(const Value& v, std::shared_ptr<const ValueNode> node) : Value(v) {
    node_ = std::move(node);
  }
};

class ValueDecoder {
 public:
  ValueDecoder(std::string_view in, BinaryTarnReader& r, ValueReaderPtr vr, TypeCache& tc)
      : in_(in), r_(r), vr_(std::move(vr)), tc_(tc) {}
  ValueDecoder(const ValueDecoder&) = delete;
  ValueDecoder& operator=(const ValueDecoder&) = delete;

  Value ReadValue();
  const Type* ReadType();

 private:
  // Counts one level of nesting for the life of the object.
  class Nested {
   public:
    explicit Nested(ValueDecoder& d) : d_(d) {
      if (++d_.depth_ > kMaxDecodeDepth) {
        --d_.depth_;
        Chk.Fail(absl::StrFormat("encoding nested deeper than %d levels", kMaxDecodeDepth));
      }
    }
    ~Nested() { --d_.depth_; }

   private:
    ValueDecoder& d_;
  };

  TarnKind ReadKind() { return static_cast<TarnKind>(r_.ReadUint8()); }
  // A bool byte (a Bool's payload or a collection's meta flag): exactly 00
  // or 01.
  bool ReadStrictBool(const char* what) {
    const uint8_t b = r_.ReadUint8();
    if (b > 1) [[unlikely]]
      NonCanonical(absl::StrFormat("%s byte %d", what, b));
    return b == 1;
  }
  uint32_t ReadIdent() {
    tc_.mu().AssertHeld();
    return tc_.Idents().GetId(r_.ReadStringView());
  }
  // A count of items each at least min_bytes long, checked against the bytes
  // that remain so that no allocation is sized by a bogus count.
  uint32_t ReadCount(size_t min_bytes) {
    uint32_t n = r_.ReadUint32();
    if (n > r_.Remaining() / min_bytes)
      Chk.Fail(absl::StrFormat("count %u exceeds the %zu bytes left", n, r_.Remaining()));
    return n;
  }

  const Type* ReadUnionType();
  const Type* ReadStructType();
  const Type* ReadCachedStructType();
  const Type* RecentStructType(uint32_t start);
  void RememberStructType(uint32_t start, const Type* t);

  Value ReadRef(const Type* t);
  // The ref that starts a meta tuple. The tuples of a node usually share
  // one ref type: `known` is the last one read, whose encoding is then
  // recognised by its bytes without the general type reader.
  Ref ReadTupleRef(const Type*& known);
  Value ReadStruct(const Type* t);
  // The items of a list or set leaf; the distinct types they have go to
  // *types. With key_what (what the items are, for failures), each is
  // checked as a key after the one before (CheckKeyAfter).
  std::vector<Value> ReadValueSequence(std::vector<const Type*>* types, const char* key_what);
  Value ReadList(const Type* t);
  Value ReadSet(const Type* t);
  Value ReadMap(const Type* t);
  Value ReadBlob();
  MetaSequenceData ReadMetaSequence(const Type* t);

  // The canonical checks. Each raises a CorruptDataError "non-canonical
  // encoding: ..." when the bytes read are not the ones the encoder writes
  // for the value they form.
  [[noreturn]] static void NonCanonical(const std::string& what);
  // A set element or map key k: above prev (null for the first; two keys ordered by
  // hash are not compared), and no Number that the collections refuse (NaN)
  // or rewrite (-0) as an element or key.
  void CheckKeyAfter(const Value* prev, const Value& k, const char* what);
  // CheckKeyAfter of each of the n keys key(i) after the one before, whose
  // distinct types are `types`; leaves of numbers or of strings alone, the
  // common ones, are checked in a loop of their own.
  template <class KeyAt>
  void CheckKeys(size_t n, const std::vector<const Type*>& types, const KeyAt& key,
                 const char* what) {
    if (types.size() == 1 && types[0] == NumberType()) {
      double prev = -std::numeric_limits<double>::infinity();
      for (size_t i = 0; i < n; i++) {
        const double d = key(i).NumberData();
        // NaN is above nothing, so it fails the first test.
        if (!(prev < d) || (d == 0 && std::signbit(d))) [[unlikely]]
          CheckKeyAfter(i > 0 ? &key(i - 1) : nullptr, key(i), what);
        prev = d;
      }
      return;
    }
    if (types.size() == 1 && types[0] == StringType()) {
      for (size_t i = 1; i < n; i++) {
        if (!(key(i - 1).template node<StringNode>().s < key(i).template node<StringNode>().s))
            [[unlikely]]
          CheckKeyAfter(&key(i - 1), key(i), what);
      }
      return;
    }
    for (size_t i = 0; i < n; i++) CheckKeyAfter(i > 0 ? &key(i - 1) : nullptr, key(i), what);
  }
  // The element type `want` of a leaf is the union of the types its items
  // have.
  void CheckElemType(const Type* want, const std::vector<const Type*>& have, const char* what);
  // t's element types are the unions of those of its children, and the
  // tuples' keys are as the chunkers make them.
  void CheckMetaSequence(const Type* t, const MetaSequenceData& tuples);
  const Type* UnionOf(const std::vector<const Type*>& ts);

  // The items of the sequence being read, for sizing node blocks: a block
  // holds about as many nodes as the items still to come need, judging by
  // the items read so far. Saved and restored around nested sequences.
  struct SequenceProgress {
    uint32_t total = 0;
    uint32_t done = 0;
    uint64_t strings_at_start = 0;
    uint64_t structs_at_start = 0;
  };
  class InSequence {
   public:
    InSequence(ValueDecoder& d, uint32_t total) : d_(d), saved_(d.seq_) {
      d_.seq_ = SequenceProgress{total, 0, d_.strings_.Made(), d_.structs_.Made()};
    }
    ~InSequence() { d_.seq_ = saved_; }
    void ItemDone() { d_.seq_.done++; }

   private:
    ValueDecoder& d_;
    SequenceProgress saved_;
  };
  size_t BlockSize(uint64_t made_in_sequence) const;
  Value ReadStringValue();

  // The chunk's hold, counting t, when t is counted; else null.
  const std::shared_ptr<TypeHold>* HoldFor(const Type* t);
  // v, whose node keeps the hold when `counted` (its type, or the type a
  // type value stands for) is counted.
  Value Held(const Value& v, const Type* counted);
  // The root of a collection of type t, likewise.
  template <class S>
  std::shared_ptr<const S> HeldRoot(std::shared_ptr<const S> seq, const Type* t) {
    const std::shared_ptr<TypeHold>* hold = HoldFor(t);
    return hold == nullptr ? seq : HoldNode(*hold, std::move(seq));
  }

  std::string_view in_;  // what r_ reads
  BinaryTarnReader& r_;
  ValueReaderPtr vr_;
  TypeCache& tc_;
  int depth_ = 0;

  StringPool strings_;
  NodePool<StructNode> structs_;
  SequenceProgress seq_;
  // Made with the first value of a counted type.
  std::shared_ptr<TypeHold> hold_;
  // Values that may embed refs (refs, collections, blobs) read so far: a
  // leaf whose items added none holds no chunks.
  uint64_t chunky_ = 0;

  // Struct types just read, found again by comparing their serialization
  // with the input: the elements of a struct collection repeat one type,
  // which then costs one memcmp instead of a trie walk. Sound because equal
  // bytes walk the same trie path of the same cache.
  static constexpr int kRecent = 4;
  const Type* recent_[kRecent] = {};
  int next_recent_ = 0;
};

// ---- types ----

const Type* ValueDecoder::ReadType() {
  tc_.mu().AssertHeld();  // a decoder runs only inside DecodeFromBytes's hold
  Nested guard(*this);
  TarnKind k = ReadKind();
  switch (k) {
    case kListKind:
    case kSetKind:
    case kRefKind:
      return tc_.GetCompoundType(k, ReadType());
    case kMapKind: {
      const Type* key = ReadType();
      const Type* value = ReadType();
      return tc_.GetCompoundType(kMapKind, key, value);
    }
    case kUnionKind:
      return ReadUnionType();
    case kStructKind:
      return ReadStructType();
    case kCycleKind:
      return tc_.GetCyclicType(r_.ReadUint32());
    default:
      if (!IsPrimitiveKind(k))
        Chk.True(false, absl::StrFormat("kind byte %d is not a type kind", k));
      return MakePrimitiveType(k);
  }
}

// Called after the union kind byte. Only the unions MakeUnionType makes are
// canonical: no member a union, no two alike, ordered by hash, and never one
// member alone (that is the member itself).
const Type* ValueDecoder::ReadUnionType() {
  tc_.mu().AssertHeld();
  uint32_t n = ReadCount(1);
  std::vector<const Type*> members;
  members.reserve(n);
  for (uint32_t i = 0; i < n; i++) members.push_back(ReadType());
  const Type* t = tc_.GetCompoundType(kUnionKind, members);
  if (n > 0 && tc_.MakeUnionType(members) != t)
    NonCanonical(absl::StrFormat("union type %s is not flat and ordered", t->Describe()));
  return t;
}

// Called after the struct kind byte.
const Type* ValueDecoder::ReadStructType() {
  tc_.mu().AssertHeld();
  uint32_t start = r_.Pos();
  if (const Type* t = RecentStructType(start)) return t;
  const Type* t = ReadCachedStructType();
  if (!t) {
    r_.Seek(start);
    std::string name = r_.ReadString();
    uint32_t n = ReadCount(5);  // a field is at least a name length and a kind byte
    std::vector<std::string> names;
    std::vector<const Type*> types;
    names.reserve(n);
    types.reserve(n);
    for (uint32_t i = 0; i < n; i++) {
      names.push_back(r_.ReadString());
      types.push_back(ReadType());
    }
    t = tc_.MakeStructType(name, names, types);
  }
  RememberStructType(start, t);
  return t;
}

// Follows the struct trie path while reading; the type at its end, or null.
const Type* ValueDecoder::ReadCachedStructType() {
  tc_.mu().AssertHeld();
  TypeTrie* node = tc_.TrieRoot(kStructKind)->Traverse(ReadIdent());
  uint32_t n = ReadCount(5);
  for (uint32_t i = 0; i < n; i++) {
    node = node->Traverse(ReadIdent());
    node = node->Traverse(ReadType()->Id());
  }
  return node->t;
}

const Type* ValueDecoder::RecentStructType(uint32_t start) {
  // The serialization includes the struct kind byte, read just before start.
  const std::string_view rest = in_.substr(start - 1);
  for (const Type* t : recent_) {
    if (!t) continue;
    const std::string& s = t->Serialization();
    if (s.size() <= rest.size() && std::memcmp(s.data(), rest.data(), s.size()) == 0) {
      r_.Seek(start - 1 + static_cast<uint32_t>(s.size()));
      return t;
    }
  }
  return nullptr;
}

void ValueDecoder::RememberStructType(uint32_t start, const Type* t) {
  const std::string& s = t->Serialization();
  if (!t->HasSerialization() || r_.Pos() - (start - 1) != s.size()) return;
  if (std::memcmp(in_.substr(start - 1).data(), s.data(), s.size()) != 0) return;
  for (const Type* known : recent_) {
    if (known == t) return;
  }
  recent_[next_recent_] = t;
  next_recent_ = (next_recent_ + 1) % kRecent;
}

// ---- values ----

Value ValueDecoder::ReadStringValue() {
  auto cap = [this](uint64_t Made) { return BlockSize(Made - seq_.strings_at_start); };
  const std::string_view s = r_.ReadStringView();
  return NewStringFromNode(strings_.Make(cap, s, r_.Remaining()));
}

size_t ValueDecoder::BlockSize(uint64_t made_in_sequence) const {
  // Every string or struct takes at least 5 bytes (kind, length or fields).
  const size_t most = r_.Remaining() / 5 + 1;
  size_t want = 8;
  if (seq_.done > 0) {
    const uint64_t left = seq_.total - seq_.done;  // the current item among them
    want = static_cast<size_t>((made_in_sequence * left + seq_.done - 1) / seq_.done + 1);
  }
  return std::min(want, most);
}

Value ValueDecoder::ReadValue() {
  Nested guard(*this);
  // Bools, numbers and strings, the bulk of most chunks, are read without
  // the general type reader. Their type is one byte, read one level deeper,
  // so the depth limit applies to it as there.
  const TarnKind next = r_.Remaining() > 0 ? static_cast<TarnKind>(in_[r_.Pos()]) : kValueKind;
  switch (next) {
    case kBoolKind:
    case kNumberKind:
    case kStringKind: {
      if (depth_ + 1 > kMaxDecodeDepth)
        Chk.Fail(absl::StrFormat("encoding nested deeper than %d levels", kMaxDecodeDepth));
      r_.ReadUint8();
      if (next == kNumberKind) return Number(r_.ReadFloat64());
      if (next == kBoolKind) return Bool(ReadStrictBool("bool"));
      return ReadStringValue();
    }
    default:
      break;
  }
  const Type* t = ReadType();
  // A type holding a cycle that no enclosing struct resolves has no
  // encoding of its own: nothing canonical is of it, or holds it.
  TarnKind k = t->Kind();
  if (!t->HasSerialization() && k != kValueKind && k != kCycleKind && k != kUnionKind)
    NonCanonical("a value of a type with an unresolved cycle");
  switch (k) {
    case kBoolKind:
      return Bool(ReadStrictBool("bool"));
    case kNumberKind:
      return Number(r_.ReadFloat64());
    case kStringKind:
      return ReadStringValue();
    case kBlobKind:
      return ReadBlob();
    case kListKind:
      return ReadList(t);
    case kSetKind:
      return ReadSet(t);
    case kMapKind:
      return ReadMap(t);
    case kRefKind:
      return ReadRef(t);
    case kStructKind:
      return ReadStruct(t);
    case kTypeKind: {
      const Type* v = ReadType();
      if (!v->HasSerialization()) NonCanonical("a type value with an unresolved cycle");
      return Held(TypeValue(v), v);
    }
    case kValueKind:
    case kCycleKind:
    case kUnionKind:
      Chk.Fail(absl::StrFormat("A value instance can never have type %s", KindToString(k)));
      return Value();
    default:
      Chk.Fail("not reachable");
      return Value();
  }
}

Value ValueDecoder::ReadRef(const Type* t) {
  chunky_++;
  Hash target = r_.ReadHash();
  uint64_t height = r_.ReadUint64();
  return Held(ConstructRef(t, target, height), t);
}

Ref ValueDecoder::ReadTupleRef(const Type*& known) {
  if (known != nullptr) {
    const std::string& s = known->Serialization();
    if (r_.Remaining() >= s.size() && std::memcmp(in_.data() + r_.Pos(), s.data(), s.size()) == 0) {
      // The same depth as ReadValue, which accepted these bytes before.
      Nested guard(*this);
      r_.Seek(r_.Pos() + static_cast<uint32_t>(s.size()));
      return Ref(ReadRef(known));
    }
  }
  const uint32_t start = r_.Pos();
  Value ref = ReadValue();
  if (ref.Kind() != kRefKind) {
    Chk.Fail(absl::StrFormat("a meta tuple starts with a Ref, not a %s", KindToString(ref.Kind())));
  }
  const Type* t = ref.Type();
  const std::string& s = t->Serialization();
  // Remembered only when its bytes are exactly what was read.
  if (t->HasSerialization() && r_.Pos() - start == s.size() + kDigestSize + sizeof(uint64_t) &&
      std::memcmp(in_.data() + start, s.data(), s.size()) == 0) {
    known = t;
  }
  return Ref(ref);
}

Value ValueDecoder::ReadStruct(const Type* t) {
  const StructDesc& sd = t->struct_desc();
  std::vector<Value> values;
  values.reserve(sd.fields.size());
  for (size_t i = 0; i < sd.fields.size(); i++) values.push_back(ReadValue());
  // A pooled node must not lead back to its own block, or the block would
  // own itself: only structs of flat fields (whose nodes, if any, are
  // strings or refs) share a block; the others are allocated alone.
  for (const Value& v : values) {
    const TarnKind k = v.Type()->Kind();
    if (k != kBoolKind && k != kNumberKind && k != kStringKind && k != kRefKind && k != kTypeKind)
      return Held(NewStructUnchecked(t, std::move(values)), t);
  }
  auto cap = [this](uint64_t Made) { return BlockSize(Made - seq_.structs_at_start); };
  return NewStructFromNode(t, structs_.Make(cap, HoldFor(t), std::move(values)));
}

// Appends t to *ts unless it is there already; leaves mostly hold one type.
void AddDistinctType(std::vector<const Type*>* ts, const Type* t) {
  if (!ts->empty() && ts->back() == t) return;
  if (std::find(ts->begin(), ts->end(), t) == ts->end()) ts->push_back(t);
}

std::vector<Value> ValueDecoder::ReadValueSequence(std::vector<const Type*>* types,
                                                   const char* key_what) {
  uint32_t n = ReadCount(2);  // the smallest value, a bool, is two bytes
  std::vector<Value> values;
  values.reserve(n);
  InSequence progress(*this, n);
  const Type* last = nullptr;
  for (uint32_t i = 0; i < n; i++) {
    values.push_back(ReadValue());
    if (const Type* t = values.back().Type(); t != last) {
      AddDistinctType(types, t);
      last = t;
    }
    progress.ItemDone();
  }
  if (key_what != nullptr) {
    CheckKeys(
        values.size(), *types, [&](size_t i) -> const Value& { return values[i]; }, key_what);
  }
  return values;
}

Value ValueDecoder::ReadList(const Type* t) {
  chunky_++;
  if (ReadStrictBool("meta flag"))
    return NewList(HeldRoot(NewIndexedMetaSequence(ReadMetaSequence(t), t, vr_), t));
  const uint64_t before = chunky_;
  std::vector<const Type*> types;
  std::vector<Value> values = ReadValueSequence(&types, nullptr);
  CheckElemType(t->ElemTypes()[0], types, "list");
  return NewList(
      HeldRoot(NewListLeafSequenceWithType(vr_, std::move(values), t, chunky_ == before), t));
}

namespace {

// Whether keys of these types are ordered by their hashes, an order that
// reading a leaf does not check (see CheckKeyAfter).
bool HasKeysOrderedByHash(const std::vector<const Type*>& key_types) {
  for (const Type* k : key_types) {
    if (k->Kind() > kStringKind) return true;
  }
  return false;
}

}  // namespace

Value ValueDecoder::ReadSet(const Type* t) {
  chunky_++;
  if (ReadStrictBool("meta flag"))
    return NewSet(HeldRoot(NewOrderedMetaSequence(ReadMetaSequence(t), t, vr_), t));
  const uint64_t before = chunky_;
  std::vector<const Type*> types;
  std::vector<Value> values = ReadValueSequence(&types, "set element");
  CheckElemType(t->ElemTypes()[0], types, "set");
  auto leaf = NewSetLeafSequenceWithType(vr_, std::move(values), t, chunky_ == before);
  if (HasKeysOrderedByHash(types)) leaf->CheckKeyOrderAtFirstSearch();
  return NewSet(HeldRoot(std::move(leaf), t));
}

Value ValueDecoder::ReadMap(const Type* t) {
  chunky_++;
  if (ReadStrictBool("meta flag"))
    return NewMap(HeldRoot(NewOrderedMetaSequence(ReadMetaSequence(t), t, vr_), t));
  uint32_t n = ReadCount(4);  // two values of at least two bytes
  const uint64_t before = chunky_;
  std::vector<MapEntry> entries;
  entries.reserve(n);
  std::vector<const Type*> key_types, value_types;
  InSequence progress(*this, n);
  const Type* last_key = nullptr;
  const Type* last_value = nullptr;
  for (uint32_t i = 0; i < n; i++) {
    Value key = ReadValue();
    Value value = ReadValue();
    if (key.Type() != last_key) AddDistinctType(&key_types, last_key = key.Type());
    if (value.Type() != last_value) AddDistinctType(&value_types, last_value = value.Type());
    entries.push_back(MapEntry{std::move(key), std::move(value)});
    progress.ItemDone();
  }
  CheckKeys(
      entries.size(), key_types, [&](size_t i) -> const Value& { return entries[i].key; },
      "map key");
  CheckElemType(t->ElemTypes()[0], key_types, "map key");
  CheckElemType(t->ElemTypes()[1], value_types, "map value");
  auto leaf = NewMapLeafSequenceWithType(vr_, std::move(entries), t, chunky_ == before);
  if (HasKeysOrderedByHash(key_types)) leaf->CheckKeyOrderAtFirstSearch();
  return NewMap(HeldRoot(std::move(leaf), t));
}

Value ValueDecoder::ReadBlob() {
  chunky_++;
  if (ReadStrictBool("meta flag"))
    return NewBlob(NewIndexedMetaSequence(ReadMetaSequence(BlobType()), BlobType(), vr_));
  std::string_view bytes = r_.ReadStringView();
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  return NewBlob(NewBlobLeafSequence(vr_, std::span<const uint8_t>(p, bytes.size())));
}

MetaSequenceData ValueDecoder::ReadMetaSequence(const Type* t) {
  // A tuple is at least a ref (1 + 20 + 8 bytes), a key (2) and a count (8).
  uint32_t n = ReadCount(39);
  MetaSequenceData tuples;
  tuples.reserve(n);
  const Type* ref_type = nullptr;
  for (uint32_t i = 0; i < n; i++) {
    Ref ref = ReadTupleRef(ref_type);
    Value key = ReadValue();
    const TarnKind key_kind = key.Kind();
    if (key_kind == kRefKind) {
      // A key ordered by hash is written as a Ref of Bool of height 0.
      if (key.Type()->ElemTypes()[0] != BoolType() || Ref(key).Height() != 0)
        NonCanonical(absl::StrFormat("a tuple key of type %s", key.Type()->Describe()));
    } else if (key_kind == kNumberKind) {
      const double d = key.NumberData();
      if (std::isnan(d) || (d == 0 && std::signbit(d))) NonCanonical("a tuple key NaN or -0");
    } else if (key_kind != kBoolKind && key_kind != kStringKind) {
      NonCanonical(absl::StrFormat("a tuple key of type %s", key.Type()->Describe()));
    }
    OrderedKey k =
        key_kind == kRefKind ? OrderedKeyFromHash(Ref(key).TargetHash()) : NewOrderedKey(key);
    uint64_t num_leaves = r_.ReadUint64();
    tuples.push_back(NewMetaTuple(std::move(ref), std::move(k), num_leaves, Value()));
  }
  CheckMetaSequence(t, tuples);
  return tuples;
}

// ---- type holds ----

const std::shared_ptr<TypeHold>* ValueDecoder::HoldFor(const Type* t) {
  if (!TypeHold::Needs(t)) return nullptr;
  tc_.mu().AssertHeld();
  if (hold_ == nullptr) hold_ = std::make_shared<TypeHold>();
  hold_->Keep(t);
  return &hold_;
}

Value ValueDecoder::Held(const Value& v, const Type* counted) {
  const std::shared_ptr<TypeHold>* hold = HoldFor(counted);
  if (hold == nullptr) return v;
  return Renoded(v, HoldNode(*hold, v.NodePtr()));
}

// ---- canonical checks ----

void ValueDecoder::NonCanonical(const std::string& what) {
  throw CorruptDataError("non-canonical encoding: " + what);
}

const Type* ValueDecoder::UnionOf(const std::vector<const Type*>& ts) {
  tc_.mu().AssertHeld();
  return ts.size() == 1 ? ts[0] : tc_.MakeUnionType(ts);
}

void ValueDecoder::CheckElemType(const Type* want, const std::vector<const Type*>& have,
                                 const char* what) {
  const Type* got = UnionOf(have);
  if (got != want && !got->Equals(want)) {
    NonCanonical(absl::StrFormat("%s type %s for items of type %s", what, want->Describe(),
                                 got->Describe()));
  }
}

void ValueDecoder::CheckKeyAfter(const Value* prev, const Value& k, const char* what) {
  const TarnKind kind = k.Type()->Kind();
  if (kind == kNumberKind) {
    const double d = k.NumberData();
    if (std::isnan(d) || (d == 0 && std::signbit(d))) [[unlikely]]
      NonCanonical(absl::StrFormat("%s %s", what, std::isnan(d) ? "NaN" : "-0"));
    if (prev != nullptr && prev->Type()->Kind() == kNumberKind) {
      if (!(prev->NumberData() < d)) [[unlikely]]
        NonCanonical(absl::StrFormat("%s %g not above the one before", what, d));
      return;
    }
  } else if (kind > kStringKind) {
    // Keys ordered by hash are not compared here: that would cost a digest
    // of every such key (doubling the time to read a set of structs), and
    // an order that is off changes no byte of the re-encoding, so no name.
    // They must still follow every key ordered by content.
    if (prev != nullptr && prev->Type()->Kind() > kStringKind) return;
  }
  if (prev != nullptr && !prev->Less(k)) [[unlikely]]
    NonCanonical(absl::StrFormat("%s not above the one before", what));
}

void ValueDecoder::CheckMetaSequence(const Type* t, const MetaSequenceData& tuples) {
  tc_.mu().AssertHeld();
  if (tuples.empty()) NonCanonical("a meta sequence without tuples");
  const TarnKind kind = t->Kind();
  const size_t positions = kind == kBlobKind ? 0 : t->ElemTypes().size();
  std::vector<const Type*> elems[2];
  uint64_t leaves = 0;
  for (size_t i = 0; i < tuples.size(); i++) {
    const MetaTuple& mt = tuples[i];
    if (mt.num_leaves == 0 || leaves + mt.num_leaves < leaves)
      NonCanonical(absl::StrFormat("tuple %zu claims %u leaves", i, mt.num_leaves));
    leaves += mt.num_leaves;
    const Type* child = mt.ref.Type()->ElemTypes()[0];
    if (child->Kind() != kind) {
      NonCanonical(absl::StrFormat("a child of type %s in a %s tree", child->Describe(),
                                   KindToString(kind)));
    }
    for (size_t p = 0; p < positions; p++) AddDistinctType(&elems[p], child->ElemTypes()[p]);
    const OrderedKey& key = mt.key;
    if (kind == kListKind || kind == kBlobKind) {
      // The key of a list or blob tuple is its leaf count as a Number.
      if (!key.is_ordered_by_value || key.v.Kind() != kNumberKind ||
          key.v.NumberData() != static_cast<double>(mt.num_leaves)) {
        NonCanonical(absl::StrFormat("tuple %zu of a %s tree keyed other than by its %u leaves", i,
                                     KindToString(kind), mt.num_leaves));
      }
    } else if (i > 0 && !tuples[i - 1].key.Less(key)) {
      NonCanonical(absl::StrFormat("tuple %zu key not above the one before", i));
    }
  }
  for (size_t p = 0; p < positions; p++) {
    CheckElemType(t->ElemTypes()[p], elems[p], p == 0 ? "tree" : "tree value");
  }
}

}  // namespace

Value DecodeFromBytes(std::string_view bytes, ValueReaderPtr vr, TypeCache& tc) {
  if (bytes.size() >= kMaxEncodingSize) throw CorruptDataError("encoding too large");
  try {
    TypeCacheLock lock(tc);
    tc.MaybeCollect();
    // Types made or found while decoding stay as they are (counted, or
    // pinned); the chunk's values hold the counted ones.
    struct Counting {
      explicit Counting(TypeCache& tc) ABSL_EXCLUSIVE_LOCKS_REQUIRED(tc.mu()) : tc(tc) {
        tc.SetCounting(true);
      }
      ~Counting() {
        tc.mu().AssertHeld();
        tc.SetCounting(false);
      }
      TypeCache& tc;
    } counting(tc);
    BinaryTarnReader r(bytes);
    ValueDecoder dec(bytes, r, std::move(vr), tc);
    Value v = dec.ReadValue();
    if (r.Remaining() != 0) {
      throw CorruptDataError(
          absl::StrFormat("non-canonical encoding: %zu bytes after the value", r.Remaining()));
    }
    return v;
  } catch (const CorruptDataError&) {
    throw;
  } catch (const InvariantError& e) {
    // The reader's bounds checks and the decoder's own: the bytes are at
    // fault, not the program.
    throw CorruptDataError(e.Message());
  } catch (const InvalidArgumentError& e) {
    throw CorruptDataError(e.Message());  // a bad struct or field name, a type too deep
  } catch (const Error&) {
    throw;
  } catch (const std::bad_alloc&) {
    // Every reservation is bounded by the bytes left, so only a chunk whose
    // values are too many for this process's memory gets here.
    throw CorruptDataError(
        absl::StrFormat("decoding %zu bytes needs more memory than there is", bytes.size()));
  } catch (const std::exception& e) {
    throw CorruptDataError(absl::StrFormat("decoding failed: %s", e.what()));
  }
}

Value DecodeValue(const Chunk& c, ValueReaderPtr vr) {
  Chk.False(c.IsEmpty());
  // A chunk that is exactly a blob leaf names no type but Blob: the leaf
  // shares the chunk's bytes, and needs neither the type cache nor a copy.
  if (IsBlobLeafEncoding(c.Data())) {
    Value v = NewBlob(NewBlobLeafSequenceOver(std::move(vr), c.DataPtr()));
    AssignHash(v, c.Hash());
    return v;
  }
  Value v;
  try {
    v = DecodeFromBytes(c.Data(), std::move(vr), StaticTypeCache());
  } catch (const CorruptDataError& e) {
    throw CorruptDataError(absl::StrFormat("chunk %s: %s", c.Hash().ToString(), e.Message()));
  }
  TarnKind k = v.Kind();
  if (k == kStructKind || k == kListKind || k == kSetKind || k == kMapKind || k == kBlobKind) {
    AssignHash(v, c.Hash());
  }
  return v;
}

}  // namespace tarn
