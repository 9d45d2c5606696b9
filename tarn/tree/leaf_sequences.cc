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
void addDistinct(std::vector<const Type*>* ts, const Type* t) {
  if (std::find(ts->begin(), ts->end(), t) == ts->end()) ts->push_back(t);
}

const Type* unionOfValueTypes(const ValueSlice& vs) {
  std::vector<const Type*> ts;
  for (const Value& v : vs) {
    Chk.True(!v.IsNull(), "leaf sequence: null value");
    addDistinct(&ts, v.Type());
  }
  return MakeUnionType(ts);
}

void checkTypeKind(const Type* t, TarnKind want, const char* what) {
  if (t == nullptr) Chk.Fail(Sprintf("%s: no type", what));
  if (t->Kind() != want) {
    Chk.Fail(Sprintf("%s: type of kind %s, want %s", what, KindToString(t->Kind()).c_str(),
                           KindToString(want).c_str()));
  }
}

void checkCompareIndex(int64_t i, size_t n) {
  if (i < 0 || static_cast<uint64_t>(i) >= n) {
    Chk.Fail(Sprintf("compareFn: index %lld out of range [0, %zu)", static_cast<long long>(i), n));
  }
}

}  // namespace

// ---- listLeafSequence ----

listLeafSequence::listLeafSequence(ValueReaderPtr vr, ValueSlice values, const tarn::Type* t, bool noChunks)
    : sequence(sequenceKind::listLeaf, t, std::move(vr), static_cast<int64_t>(values.size()), values.size()),
      values_(std::move(values)), noChunks_(noChunks) {}

void listLeafSequence::AppendChunks(RefSlice* out) const {
  if (noChunks_) return;
  for (const Value& v : values_) v.AppendChunks(out);
}

sequenceItem listLeafSequence::getItem(int64_t idx) const {
  checkIndex(idx);
  return values_[static_cast<size_t>(idx)];
}

compareFn listLeafSequence::getCompareFn(const sequencePtr& other) const {
  checkSameKind(other);
  auto self = std::static_pointer_cast<const listLeafSequence>(shared_from_this());
  auto o = std::static_pointer_cast<const listLeafSequence>(other);
  return [self, o](int64_t i, int64_t j) {
    checkCompareIndex(i, self->values_.size());
    checkCompareIndex(j, o->values_.size());
    return self->values_[static_cast<size_t>(i)].Equals(o->values_[static_cast<size_t>(j)]);
  };
}

uint64_t listLeafSequence::getOffset(int64_t idx) const {
  checkIndex(idx);
  return static_cast<uint64_t>(idx);
}

// ---- setLeafSequence ----

setLeafSequence::setLeafSequence(ValueReaderPtr vr, ValueSlice data, const tarn::Type* t, bool noChunks)
    : sequence(sequenceKind::setLeaf, t, std::move(vr), static_cast<int64_t>(data.size()), data.size()),
      data_(std::move(data)), noChunks_(noChunks) {}

void setLeafSequence::AppendChunks(RefSlice* out) const {
  if (noChunks_) return;
  for (const Value& v : data_) v.AppendChunks(out);
}

sequenceItem setLeafSequence::getItem(int64_t idx) const {
  checkIndex(idx);
  return data_[static_cast<size_t>(idx)];
}

compareFn setLeafSequence::getCompareFn(const sequencePtr& other) const {
  checkSameKind(other);
  auto self = std::static_pointer_cast<const setLeafSequence>(shared_from_this());
  auto o = std::static_pointer_cast<const setLeafSequence>(other);
  return [self, o](int64_t i, int64_t j) {
    checkCompareIndex(i, self->data_.size());
    checkCompareIndex(j, o->data_.size());
    return self->data_[static_cast<size_t>(i)].Equals(o->data_[static_cast<size_t>(j)]);
  };
}

orderedKey setLeafSequence::getKey(int64_t idx) const {
  checkIndex(idx);
  return newOrderedKey(data_[static_cast<size_t>(idx)]);
}

bool setLeafSequence::keyLess(int64_t idx, const orderedKey& key) const {
  checkIndex(idx);
  return valueKeyLess(data_[static_cast<size_t>(idx)], key);
}

// ---- mapLeafSequence ----

mapLeafSequence::mapLeafSequence(ValueReaderPtr vr, mapEntrySlice data, const tarn::Type* t, bool noChunks)
    : sequence(sequenceKind::mapLeaf, t, std::move(vr), static_cast<int64_t>(data.size()), data.size()),
      data_(std::move(data)), noChunks_(noChunks) {}

void mapLeafSequence::AppendChunks(RefSlice* out) const {
  if (noChunks_) return;
  for (const mapEntry& e : data_) {
    e.key.AppendChunks(out);
    e.value.AppendChunks(out);
  }
}

sequenceItem mapLeafSequence::getItem(int64_t idx) const {
  checkIndex(idx);
  return data_[static_cast<size_t>(idx)];
}

compareFn mapLeafSequence::getCompareFn(const sequencePtr& other) const {
  checkSameKind(other);
  auto self = std::static_pointer_cast<const mapLeafSequence>(shared_from_this());
  auto o = std::static_pointer_cast<const mapLeafSequence>(other);
  return [self, o](int64_t i, int64_t j) {
    checkCompareIndex(i, self->data_.size());
    checkCompareIndex(j, o->data_.size());
    const mapEntry& a = self->data_[static_cast<size_t>(i)];
    const mapEntry& b = o->data_[static_cast<size_t>(j)];
    return a.key.Equals(b.key) && a.value.Equals(b.value);
  };
}

orderedKey mapLeafSequence::getKey(int64_t idx) const {
  checkIndex(idx);
  return newOrderedKey(data_[static_cast<size_t>(idx)].key);
}

bool mapLeafSequence::keyLess(int64_t idx, const orderedKey& key) const {
  checkIndex(idx);
  return valueKeyLess(data_[static_cast<size_t>(idx)].key, key);
}

// ---- blobLeafSequence ----

blobLeafSequence::blobLeafSequence(ValueReaderPtr vr, std::shared_ptr<const std::string> buf, size_t offset,
                                   size_t n)
    : sequence(sequenceKind::blobLeaf, BlobType(), std::move(vr), static_cast<int64_t>(n), n),
      buf_(std::move(buf)) {
  Chk.True(buf_ != nullptr && offset <= buf_->size() && n <= buf_->size() - offset,
              "blobLeafSequence: bytes outside the buffer");
  data_ = reinterpret_cast<const uint8_t*>(buf_->data()) + offset;
  exact_ = offset == kBlobLeafHeaderSize && buf_->size() == n + kBlobLeafHeaderSize && isBlobLeafEncoding(*buf_);
}

bool isBlobLeafEncoding(std::string_view b) {
  return b.size() >= kBlobLeafHeaderSize && b.size() < kMaxEncodingSize && static_cast<uint8_t>(b[0]) == BlobKind &&
         b[1] == 0 && codec::load32(b.data() + 2) == b.size() - kBlobLeafHeaderSize;
}

sequenceItem blobLeafSequence::getItem(int64_t idx) const {
  checkIndex(idx);
  return data_[static_cast<size_t>(idx)];
}

compareFn blobLeafSequence::getCompareFn(const sequencePtr& other) const {
  checkSameKind(other);
  auto self = std::static_pointer_cast<const blobLeafSequence>(shared_from_this());
  auto o = std::static_pointer_cast<const blobLeafSequence>(other);
  return [self, o](int64_t i, int64_t j) {
    checkCompareIndex(i, self->bytes().size());
    checkCompareIndex(j, o->bytes().size());
    return self->data_[static_cast<size_t>(i)] == o->data_[static_cast<size_t>(j)];
  };
}

uint64_t blobLeafSequence::getOffset(int64_t idx) const {
  checkIndex(idx);
  return static_cast<uint64_t>(idx);
}

// ---- constructors ----

std::shared_ptr<const listLeafSequence> newListLeafSequence(ValueReaderPtr vr, ValueSlice values) {
  const Type* t = MakeListType(unionOfValueTypes(values));
  return std::make_shared<const listLeafSequence>(std::move(vr), std::move(values), t);
}

std::shared_ptr<const setLeafSequence> newSetLeafSequence(ValueReaderPtr vr, ValueSlice values) {
  const Type* t = MakeSetType(unionOfValueTypes(values));
  return std::make_shared<const setLeafSequence>(std::move(vr), std::move(values), t);
}

std::shared_ptr<const mapLeafSequence> newMapLeafSequence(ValueReaderPtr vr, mapEntrySlice entries) {
  std::vector<const Type*> keyTypes, valueTypes;
  for (const mapEntry& e : entries) {
    Chk.True(!e.key.IsNull() && !e.value.IsNull(), "mapLeafSequence: null key or value");
    addDistinct(&keyTypes, e.key.Type());
    addDistinct(&valueTypes, e.value.Type());
  }
  const Type* t = MakeMapType(MakeUnionType(keyTypes), MakeUnionType(valueTypes));
  return std::make_shared<const mapLeafSequence>(std::move(vr), std::move(entries), t);
}

namespace {

// The header of a blob leaf of n bytes; all zero when n does not fit its
// count.
std::array<char, kBlobLeafHeaderSize> blobLeafHeader(size_t n) {
  std::array<char, kBlobLeafHeaderSize> h{};
  if (n <= std::numeric_limits<uint32_t>::max()) {
    h[0] = static_cast<char>(BlobKind);
    codec::store32(h.data() + 2, static_cast<uint32_t>(n));
  }
  return h;
}

}  // namespace

std::shared_ptr<std::string> newBlobLeafBuffer(size_t n) {
  auto buf = std::make_shared<std::string>(kBlobLeafHeaderSize + n, '\0');
  const std::array<char, kBlobLeafHeaderSize> h = blobLeafHeader(n);
  std::memcpy(buf->data(), h.data(), h.size());
  return buf;
}

std::shared_ptr<std::string> newBlobLeafBuffer(const uint8_t* p, size_t n) {
  // Appended rather than copied over n zeros: every byte is written once.
  auto buf = std::make_shared<std::string>();
  buf->reserve(kBlobLeafHeaderSize + n);
  const std::array<char, kBlobLeafHeaderSize> h = blobLeafHeader(n);
  buf->append(h.data(), h.size());
  buf->append(reinterpret_cast<const char*>(p), n);
  return buf;
}

std::shared_ptr<const blobLeafSequence> newBlobLeafSequenceOver(ValueReaderPtr vr,
                                                                std::shared_ptr<const std::string> buf) {
  Chk.True(buf != nullptr && buf->size() >= kBlobLeafHeaderSize, "blob leaf buffer without a header");
  const size_t n = buf->size() - kBlobLeafHeaderSize;
  return std::make_shared<const blobLeafSequence>(std::move(vr), std::move(buf), kBlobLeafHeaderSize, n);
}

std::shared_ptr<const blobLeafSequence> newBlobLeafSequence(ValueReaderPtr vr, std::span<const uint8_t> data) {
  return newBlobLeafSequenceOver(std::move(vr), newBlobLeafBuffer(data.data(), data.size()));
}

std::shared_ptr<const blobLeafSequence> newBlobLeafSequence(ValueReaderPtr vr, std::initializer_list<uint8_t> data) {
  return newBlobLeafSequence(std::move(vr), std::span<const uint8_t>(data.begin(), data.size()));
}

std::shared_ptr<const listLeafSequence> newListLeafSequenceWithType(ValueReaderPtr vr, ValueSlice values,
                                                                    const Type* t, bool noChunks) {
  checkTypeKind(t, ListKind, "listLeafSequence");
  return std::make_shared<const listLeafSequence>(std::move(vr), std::move(values), t, noChunks);
}

std::shared_ptr<const setLeafSequence> newSetLeafSequenceWithType(ValueReaderPtr vr, ValueSlice values,
                                                                  const Type* t, bool noChunks) {
  checkTypeKind(t, SetKind, "setLeafSequence");
  return std::make_shared<const setLeafSequence>(std::move(vr), std::move(values), t, noChunks);
}

std::shared_ptr<const mapLeafSequence> newMapLeafSequenceWithType(ValueReaderPtr vr, mapEntrySlice entries,
                                                                  const Type* t, bool noChunks) {
  checkTypeKind(t, MapKind, "mapLeafSequence");
  return std::make_shared<const mapLeafSequence>(std::move(vr), std::move(entries), t, noChunks);
}

}  // namespace tarn
