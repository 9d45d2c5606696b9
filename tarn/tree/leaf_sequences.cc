/*
 * Builds and reads the bottom nodes of list, set, map and blob trees. Items enter through the free
 * constructor functions, which either derive the collection type from the items, refusing null
 * ones, or check the kind of a type they are given. Both ways end in make_shared, which
 * GetCompareFn needs because it calls shared_from_this. Reads check the index first and then go
 * straight into the vector or byte buffer. Blob leaves take their own path: a buffer is laid out
 * as header plus bytes, and the leaf's constructor then decides whether that buffer can stand as
 * the leaf's encoding.
 */
#include "absl/strings/str_format.h"
#include "tarn/tree/leaf_sequences.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "tarn/base/assertions.h"
#include "tarn/codec/binary_codec.h"
#include "tarn/value/kind.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"

namespace tarn {

namespace {

// Appends t to *ts unless it is there already. Leaves of one element type
// are the common case, so the union is asked for few members and the type
// cache's lock is held briefly.
void AddDistinct(std::vector<const Type*>* ts, const Type* t) {
  // Compares pointers, not structure. The scan is linear in the distinct types seen so far, which
  // stays cheap while a leaf mixes few types.
  if (std::find(ts->begin(), ts->end(), t) == ts->end()) ts->push_back(t);
}

// The values 1, "a", 2 give two distinct types, number and string, and their union. An empty
// vector gives the union of no types, which becomes the element type of an empty collection.
const Type* UnionOfValueTypes(const std::vector<Value>& vs) {
  std::vector<const Type*> ts;
  for (const Value& v : vs) {
    // Tested before v.Type() is asked for, so a null value is reported under this message.
    Chk.True(!v.IsNull(), "leaf sequence: null value");
    AddDistinct(&ts, v.Type());
  }
  return MakeUnionType(ts);
}

void CheckTypeKind(const Type* t, TarnKind want, const char* what) {
  // Must come first: the next line dereferences t and relies on this failure not returning.
  if (t == nullptr) Chk.Fail(absl::StrFormat("%s: no type", what));
  if (t->Kind() != want) {
    // The strings from KindToString are temporaries that live until the end of the full
    // expression, so their c_str() pointers stay valid while the message is formatted.
    Chk.Fail(absl::StrFormat("%s: type of kind %s, want %s", what, KindToString(t->Kind()).c_str(),
                           KindToString(want).c_str()));
  }
}

// With n = 3 the indices 0 to 2 pass, while -1 and 3 raise. With n = 0 no index passes. Testing
// the sign first keeps the unsigned cast from ever seeing a negative number.
void CheckCompareIndex(int64_t i, size_t n) {
  if (i < 0 || static_cast<uint64_t>(i) >= n) {
    Chk.Fail(absl::StrFormat("compareFn: index %lld out of range [0, %zu)", static_cast<long long>(i), n));
  }
}

}  // namespace

// ---- ListLeafSequence ----

ListLeafSequence::ListLeafSequence(ValueReaderPtr vr, std::vector<Value> values, const tarn::Type* t, bool no_chunks)
    : Sequence(SequenceKind::kListLeaf, t, std::move(vr), static_cast<int64_t>(values.size()), values.size()),
      values_(std::move(values)), no_chunks_(no_chunks) {}

void ListLeafSequence::AppendChunks(std::vector<Ref>* out) const {
  // Trusts the flag given at construction. If it were set for a leaf that does embed refs, those
  // refs would be left out silently.
  if (no_chunks_) return;
  for (const Value& v : values_) v.AppendChunks(out);
}

SequenceItem ListLeafSequence::GetItem(int64_t idx) const {
  // Has to precede the access, since the vector's operator[] does no bounds check of its own.
  CheckIndex(idx);
  return values_[static_cast<size_t>(idx)];
}

// The returned function compares item i of this leaf with item j of other. It captures shared
// pointers to both leaves, so it stays usable after the caller has dropped its own.
CompareFn ListLeafSequence::GetCompareFn(const SequencePtr& other) const {
  // The static casts below are valid only because this check has established that other is a list
  // leaf too.
  CheckSameKind(other);
  auto self = std::static_pointer_cast<const ListLeafSequence>(shared_from_this());
  auto o = std::static_pointer_cast<const ListLeafSequence>(other);
  return [self, o](int64_t i, int64_t j) {
    // The indices arrive long after the function was made, so each call checks both, each against
    // its own leaf's size.
    CheckCompareIndex(i, self->values_.size());
    CheckCompareIndex(j, o->values_.size());
    return self->values_[static_cast<size_t>(i)].Equals(o->values_[static_cast<size_t>(j)]);
  };
}

uint64_t ListLeafSequence::GetOffset(int64_t idx) const {
  CheckIndex(idx);
  // Every item counts as one position, so the offset within the leaf is the index itself: item 2
  // has offset 2.
  return static_cast<uint64_t>(idx);
}

// ---- SetLeafSequence ----

SetLeafSequence::SetLeafSequence(ValueReaderPtr vr, std::vector<Value> data, const tarn::Type* t, bool no_chunks)
    : Sequence(SequenceKind::kSetLeaf, t, std::move(vr), static_cast<int64_t>(data.size()), data.size()),
      data_(std::move(data)), no_chunks_(no_chunks) {}

void SetLeafSequence::AppendChunks(std::vector<Ref>* out) const {
  if (no_chunks_) return;
  for (const Value& v : data_) v.AppendChunks(out);
}

SequenceItem SetLeafSequence::GetItem(int64_t idx) const {
  CheckIndex(idx);
  return data_[static_cast<size_t>(idx)];
}

CompareFn SetLeafSequence::GetCompareFn(const SequencePtr& other) const {
  CheckSameKind(other);
  auto self = std::static_pointer_cast<const SetLeafSequence>(shared_from_this());
  auto o = std::static_pointer_cast<const SetLeafSequence>(other);
  return [self, o](int64_t i, int64_t j) {
    CheckCompareIndex(i, self->data_.size());
    CheckCompareIndex(j, o->data_.size());
    return self->data_[static_cast<size_t>(i)].Equals(o->data_[static_cast<size_t>(j)]);
  };
}

OrderedKey SetLeafSequence::GetKey(int64_t idx) const {
  CheckIndex(idx);
  // A set is ordered by its elements, so the whole element serves as the key.
  return NewOrderedKey(data_[static_cast<size_t>(idx)]);
}

bool SetLeafSequence::KeyLess(int64_t idx, const OrderedKey& key) const {
  CheckIndex(idx);
  // Compares the stored element directly, without first building an OrderedKey for it.
  return ValueKeyLess(data_[static_cast<size_t>(idx)], key);
}

// ---- MapLeafSequence ----

MapLeafSequence::MapLeafSequence(ValueReaderPtr vr, std::vector<MapEntry> data, const tarn::Type* t, bool no_chunks)
    : Sequence(SequenceKind::kMapLeaf, t, std::move(vr), static_cast<int64_t>(data.size()), data.size()),
      data_(std::move(data)), no_chunks_(no_chunks) {}

void MapLeafSequence::AppendChunks(std::vector<Ref>* out) const {
  if (no_chunks_) return;
  for (const MapEntry& e : data_) {
    // The key's refs go before the value's within each entry, and entries go in stored order. For
    // {1: r1, r2: r3} the result is r1, r2, r3.
    e.key.AppendChunks(out);
    e.value.AppendChunks(out);
  }
}

SequenceItem MapLeafSequence::GetItem(int64_t idx) const {
  CheckIndex(idx);
  return data_[static_cast<size_t>(idx)];
}

CompareFn MapLeafSequence::GetCompareFn(const SequencePtr& other) const {
  CheckSameKind(other);
  auto self = std::static_pointer_cast<const MapLeafSequence>(shared_from_this());
  auto o = std::static_pointer_cast<const MapLeafSequence>(other);
  return [self, o](int64_t i, int64_t j) {
    CheckCompareIndex(i, self->data_.size());
    CheckCompareIndex(j, o->data_.size());
    const MapEntry& a = self->data_[static_cast<size_t>(i)];
    const MapEntry& b = o->data_[static_cast<size_t>(j)];
    // Entries match only when both halves do: {1: "x"} and {1: "y"} differ. Values are not
    // compared once the keys differ.
    return a.key.Equals(b.key) && a.value.Equals(b.value);
  };
}

OrderedKey MapLeafSequence::GetKey(int64_t idx) const {
  CheckIndex(idx);
  // Only the key half takes part in ordering; the value plays no role here or in KeyLess.
  return NewOrderedKey(data_[static_cast<size_t>(idx)].key);
}

bool MapLeafSequence::KeyLess(int64_t idx, const OrderedKey& key) const {
  CheckIndex(idx);
  return ValueKeyLess(data_[static_cast<size_t>(idx)].key, key);
}

// ---- BlobLeafSequence ----

BlobLeafSequence::BlobLeafSequence(ValueReaderPtr vr, std::shared_ptr<const std::string> buf, size_t offset,
                                   size_t n)
    : Sequence(SequenceKind::kBlobLeaf, BlobType(), std::move(vr), static_cast<int64_t>(n), n),
      buf_(std::move(buf)) {
  // The order of the tests matters: offset <= size must hold before size - offset is computed, or
  // the unsigned subtraction would wrap. Writing n <= size - offset also avoids overflow in offset
  // + n. With 10 bytes and offset 6, n = 4 passes and n = 5 raises.
  Chk.True(buf_ != nullptr && offset <= buf_->size() && n <= buf_->size() - offset,
              "blobLeafSequence: bytes outside the buffer");
  // Points into *buf_, so it stays valid as long as buf_ is held and the string is not changed.
  data_ = reinterpret_cast<const uint8_t*>(buf_->data()) + offset;
  // Decided once, here, so the header must already be in the buffer. A leaf over a slice of a
  // larger buffer gets false, and Encoding() then returns null.
  exact_ = offset == kBlobLeafHeaderSize && buf_->size() == n + kBlobLeafHeaderSize && IsBlobLeafEncoding(*buf_);
}

bool IsBlobLeafEncoding(std::string_view b) {
  // The size test comes first so that the header reads stay in bounds and the subtraction cannot
  // wrap. For a 3-byte blob b has 9 bytes and the stored count must be 9 - 6 = 3.
  return b.size() >= kBlobLeafHeaderSize && b.size() < kMaxEncodingSize && static_cast<uint8_t>(b[0]) == kBlobKind &&
         b[1] == 0 && codec::Load32(b.data() + 2) == b.size() - kBlobLeafHeaderSize;
}

SequenceItem BlobLeafSequence::GetItem(int64_t idx) const {
  CheckIndex(idx);
  return data_[static_cast<size_t>(idx)];
}

CompareFn BlobLeafSequence::GetCompareFn(const SequencePtr& other) const {
  CheckSameKind(other);
  auto self = std::static_pointer_cast<const BlobLeafSequence>(shared_from_this());
  auto o = std::static_pointer_cast<const BlobLeafSequence>(other);
  return [self, o](int64_t i, int64_t j) {
    // data_ is a bare pointer with no length, so the bound comes from Bytes(). Holding the leaf
    // also holds its buffer, which keeps data_ valid.
    CheckCompareIndex(i, self->Bytes().size());
    CheckCompareIndex(j, o->Bytes().size());
    return self->data_[static_cast<size_t>(i)] == o->data_[static_cast<size_t>(j)];
  };
}

uint64_t BlobLeafSequence::GetOffset(int64_t idx) const {
  CheckIndex(idx);
  return static_cast<uint64_t>(idx);
}

// ---- constructors ----

std::shared_ptr<const ListLeafSequence> NewListLeafSequence(ValueReaderPtr vr, std::vector<Value> values) {
  // Computed in its own statement because the next one moves values away. The same holds for the
  // set and map versions below.
  const Type* t = MakeListType(UnionOfValueTypes(values));
  return std::make_shared<const ListLeafSequence>(std::move(vr), std::move(values), t);
}

std::shared_ptr<const SetLeafSequence> NewSetLeafSequence(ValueReaderPtr vr, std::vector<Value> values) {
  // Nothing is sorted or deduplicated here; the values are stored in the order given.
  const Type* t = MakeSetType(UnionOfValueTypes(values));
  return std::make_shared<const SetLeafSequence>(std::move(vr), std::move(values), t);
}

std::shared_ptr<const MapLeafSequence> NewMapLeafSequence(ValueReaderPtr vr, std::vector<MapEntry> entries) {
  // Keys and values are gathered apart, so {1: "x", "k": "y"} gets the key type number or string
  // and the value type string.
  std::vector<const Type*> key_types, value_types;
  for (const MapEntry& e : entries) {
    Chk.True(!e.key.IsNull() && !e.value.IsNull(), "mapLeafSequence: null key or value");
    AddDistinct(&key_types, e.key.Type());
    AddDistinct(&value_types, e.value.Type());
  }
  const Type* t = MakeMapType(MakeUnionType(key_types), MakeUnionType(value_types));
  return std::make_shared<const MapLeafSequence>(std::move(vr), std::move(entries), t);
}

namespace {

// The header of a blob leaf of n bytes; all zero when n does not fit its
// count.
std::array<char, kBlobLeafHeaderSize> BlobLeafHeader(size_t n) {
  // The braces zero all the bytes, which is why the second one, the "not meta" mark, needs no
  // assignment.
  std::array<char, kBlobLeafHeaderSize> h{};
  if (n <= std::numeric_limits<uint32_t>::max()) {
    h[0] = static_cast<char>(kBlobKind);
    codec::Store32(h.data() + 2, static_cast<uint32_t>(n));
  }
  return h;
}

}  // namespace

std::shared_ptr<std::string> NewBlobLeafBuffer(size_t n) {
  // For n = 3 this is 9 bytes; the caller fills indices 6 to 8.
  auto buf = std::make_shared<std::string>(kBlobLeafHeaderSize + n, '\0');
  const std::array<char, kBlobLeafHeaderSize> h = BlobLeafHeader(n);
  std::memcpy(buf->data(), h.data(), h.size());
  return buf;
}

std::shared_ptr<std::string> NewBlobLeafBuffer(const uint8_t* p, size_t n) {
  // Appended rather than copied over n zeros: every byte is written once.
  auto buf = std::make_shared<std::string>();
  // Reserving the full size lets both appends run without a reallocation.
  buf->reserve(kBlobLeafHeaderSize + n);
  const std::array<char, kBlobLeafHeaderSize> h = BlobLeafHeader(n);
  buf->append(h.data(), h.size());
  buf->append(reinterpret_cast<const char*>(p), n);
  return buf;
}

std::shared_ptr<const BlobLeafSequence> NewBlobLeafSequenceOver(ValueReaderPtr vr,
                                                                std::shared_ptr<const std::string> buf) {
  // Guarantees that the subtraction below cannot wrap. Only the size is checked: a header that
  // does not match still gives a usable leaf, but one without an Encoding().
  Chk.True(buf != nullptr && buf->size() >= kBlobLeafHeaderSize, "blob leaf buffer without a header");
  // Read before buf is moved into the leaf.
  const size_t n = buf->size() - kBlobLeafHeaderSize;
  return std::make_shared<const BlobLeafSequence>(std::move(vr), std::move(buf), kBlobLeafHeaderSize, n);
}

std::shared_ptr<const BlobLeafSequence> NewBlobLeafSequence(ValueReaderPtr vr, std::span<const uint8_t> data) {
  // The bytes are copied into a new buffer, so the caller's span need not outlive the call.
  return NewBlobLeafSequenceOver(std::move(vr), NewBlobLeafBuffer(data.data(), data.size()));
}

std::shared_ptr<const BlobLeafSequence> NewBlobLeafSequence(ValueReaderPtr vr, std::initializer_list<uint8_t> data) {
  return NewBlobLeafSequence(std::move(vr), std::span<const uint8_t>(data.begin(), data.size()));
}

std::shared_ptr<const ListLeafSequence> NewListLeafSequenceWithType(ValueReaderPtr vr, std::vector<Value> values,
                                                                    const Type* t, bool no_chunks) {
  // Checks the outer kind only. That the values fit t's element type, and that none is null, is
  // left to the caller, as in the set and map versions.
  CheckTypeKind(t, kListKind, "listLeafSequence");
  return std::make_shared<const ListLeafSequence>(std::move(vr), std::move(values), t, no_chunks);
}

std::shared_ptr<const SetLeafSequence> NewSetLeafSequenceWithType(ValueReaderPtr vr, std::vector<Value> values,
                                                                  const Type* t, bool no_chunks) {
  CheckTypeKind(t, kSetKind, "setLeafSequence");
  return std::make_shared<const SetLeafSequence>(std::move(vr), std::move(values), t, no_chunks);
}

std::shared_ptr<const MapLeafSequence> NewMapLeafSequenceWithType(ValueReaderPtr vr, std::vector<MapEntry> entries,
                                                                  const Type* t, bool no_chunks) {
  CheckTypeKind(t, kMapKind, "mapLeafSequence");
  return std::make_shared<const MapLeafSequence>(std::move(vr), std::move(entries), t, no_chunks);
}

}  // namespace tarn
