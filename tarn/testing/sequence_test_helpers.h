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

#include "tarn/hash/hash.h"
#include "tarn/collections/blob.h"
#include "tarn/tree/leaf_sequences.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/tree/meta_tuple.h"
#include "tarn/collections/set.h"
#include "tarn/value/type.h"
#include "tarn/value/value.h"
#include "tarn/value/value_reader_writer.h"

namespace tarn::testutil {

class fakeStore : public ValueReadWriter {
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

  void delay(const Hash& h, std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> l(mu_);
    delays_[h] = d;
  }
  void forget(const Hash& h) {
    std::lock_guard<std::mutex> l(mu_);
    values_.erase(h);
  }
  // The hashes in the order their reads finished.
  std::vector<Hash> readOrder() {
    std::lock_guard<std::mutex> l(mu_);
    return order_;
  }
  int reads() {
    std::lock_guard<std::mutex> l(mu_);
    return reads_;
  }
  int writes() {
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

inline ValueSlice numbers(double from, double to) {
  ValueSlice vs;
  for (double n = from; n < to; n++) vs.push_back(Number(n));
  return vs;
}

// A tuple over a leaf or meta node of a list, set, map or blob tree: in
// memory (child kept) when store is null, else written to store without a
// child. Indexed trees get the leaf count as key, ordered ones the last key.
inline metaTuple tupleOf(const sequencePtr& seq, fakeStore* store = nullptr) {
  Value col;
  switch (seq->Type()->Kind()) {
    case ListKind:
      col = newList(seq);
      break;
    case SetKind:
      col = newSet(seq);
      break;
    case MapKind:
      col = newMap(seq);
      break;
    default:
      col = newBlob(seq);
      break;
  }
  orderedKey key = seq->isOrdered() ? seq->getKey(seq->seqLen() - 1) : orderedKeyFromUint64(seq->numLeaves());
  if (store != nullptr) return newMetaTuple(store->WriteValue(col), key, seq->numLeaves(), Value());
  return newMetaTuple(NewRef(col), key, seq->numLeaves(), col);
}

// A list tree of two levels: one number leaf per size, values counting up
// from 0, under one indexed meta node. With a store the leaves are written
// to it and the root reads them through vr.
inline std::shared_ptr<const indexedMetaSequence> twoLevelList(const std::vector<int>& sizes, fakeStore* store,
                                                               ValueReaderPtr vr) {
  metaSequenceData tuples;
  double next = 0;
  for (int n : sizes) {
    tuples.push_back(tupleOf(newListLeafSequence(nullptr, numbers(next, next + n)), store));
    next += n;
  }
  return newListMetaSequence(std::move(tuples), std::move(vr));
}
inline std::shared_ptr<const indexedMetaSequence> twoLevelList(const std::vector<int>& sizes,
                                                               const std::shared_ptr<fakeStore>& store = nullptr) {
  return twoLevelList(sizes, store.get(), store);
}

// A reader pointer that does not own the store: for nodes kept inside the
// store itself, which would otherwise own each other in a cycle.
inline ValueReaderPtr nonOwning(const std::shared_ptr<fakeStore>& store) {
  return ValueReaderPtr(ValueReaderPtr(), store.get());
}

// The numbers of a list or set leaf.
inline std::vector<double> numbersOf(const ValueSlice& vs) {
  std::vector<double> out;
  for (const Value& v : vs) out.push_back(Number(v).value());
  return out;
}

// n bytes from a generator seeded with seed: the same bytes for the same
// seed.
inline std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

}  // namespace tarn::testutil
