// Small builders and fakes shared by the sequence tests: leaves of numbers,
// tuples over them (in memory or stored in a fake reader), and a
// thread-safe in-memory ValueReader/ValueWriter that can delay chosen reads.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tarn/collections/blob.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/hash/hash.h"
#include "tarn/tree/indexed_meta_sequence.h"
#include "tarn/tree/list_leaf_sequence.h"
#include "tarn/tree/meta_tuple.h"
#include "tarn/value/type.h"
#include "tarn/value/value.h"
#include "tarn/value/value_reader_writer.h"

namespace tarn::testutil {

class FakeStore : public ValueReadWriter {
 public:
  Value ReadValue(const Hash& h) override {
    std::chrono::milliseconds delay{0};
    Value v;
    {
      std::lock_guard<std::mutex> l(mu_);
      reads_++;
      auto d = delays_.find(h);
      if (d != delays_.end()) delay = d->second;
      auto it = values_.find(h);
      if (it != values_.end()) v = it->second;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    {
      std::lock_guard<std::mutex> l(mu_);
      order_.push_back(h);
    }
    return v;
  }

  Ref WriteValue(const Value& v) override {
    std::lock_guard<std::mutex> l(mu_);
    values_[v.Hash()] = v;
    writes_++;
    return NewRef(v);
  }

  void Delay(const Hash& h, std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> l(mu_);
    delays_[h] = d;
  }
  void Forget(const Hash& h) {
    std::lock_guard<std::mutex> l(mu_);
    values_.erase(h);
  }
  // The hashes in the order their reads finished.
  std::vector<Hash> ReadOrder() {
    std::lock_guard<std::mutex> l(mu_);
    return order_;
  }
  int Reads() {
    std::lock_guard<std::mutex> l(mu_);
    return reads_;
  }
  int Writes() {
    std::lock_guard<std::mutex> l(mu_);
    return writes_;
  }

 private:
  std::mutex mu_;
  std::map<Hash, Value> values_;
  std::map<Hash, std::chrono::milliseconds> delays_;
  std::vector<Hash> order_;
  int reads_ = 0;
  int writes_ = 0;
};

inline std::vector<Value> Numbers(double from, double to) {
  std::vector<Value> vs;
  for (double n = from; n < to; n++) vs.push_back(Number(n));
  return vs;
}

// A tuple over a leaf or meta node of a list, set, map or blob tree: in
// memory (child kept) when store is null, else written to store without a
// child. Indexed trees get the leaf count as key, ordered ones the last key.
inline MetaTuple TupleOf(const SequencePtr& seq, FakeStore* store = nullptr) {
  Value col;
  switch (seq->Type()->Kind()) {
    case kListKind:
      col = NewList(seq);
      break;
    case kSetKind:
      col = NewSet(seq);
      break;
    case kMapKind:
      col = NewMap(seq);
      break;
    default:
      col = NewBlob(seq);
      break;
  }
  OrderedKey key =
      seq->IsOrdered() ? seq->GetKey(seq->SeqLen() - 1) : OrderedKeyFromUint64(seq->NumLeaves());
  if (store != nullptr) return NewMetaTuple(store->WriteValue(col), key, seq->NumLeaves(), Value());
  return NewMetaTuple(NewRef(col), key, seq->NumLeaves(), col);
}

// A list tree of two levels: one number leaf per size, values counting up
// from 0, under one indexed meta node. With a store the leaves are written
// to it and the root reads them through vr.
inline std::shared_ptr<const IndexedMetaSequence> TwoLevelList(const std::vector<int>& sizes,
                                                               FakeStore* store,
                                                               ValueReaderPtr vr) {
  MetaSequenceData tuples;
  double next = 0;
  for (int n : sizes) {
    tuples.push_back(TupleOf(NewListLeafSequence(nullptr, Numbers(next, next + n)), store));
    next += n;
  }
  return NewListMetaSequence(std::move(tuples), std::move(vr));
}
inline std::shared_ptr<const IndexedMetaSequence> TwoLevelList(
    const std::vector<int>& sizes, const std::shared_ptr<FakeStore>& store = nullptr) {
  return TwoLevelList(sizes, store.get(), store);
}

// A reader pointer that does not own the store: for nodes kept inside the
// store itself, which would otherwise own each other in a cycle.
inline ValueReaderPtr NonOwning(const std::shared_ptr<FakeStore>& store) {
  return ValueReaderPtr(ValueReaderPtr(), store.get());
}

// The numbers of a list or set leaf.
inline std::vector<double> NumbersOf(const std::vector<Value>& vs) {
  std::vector<double> out;
  for (const Value& v : vs) out.push_back(Number(v).value());
  return out;
}

// n bytes from a generator seeded with seed: the same bytes for the same
// seed.
inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

}  // namespace tarn::testutil
