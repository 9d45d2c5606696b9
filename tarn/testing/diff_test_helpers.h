// Test helpers of the collection diffs: applying splices and changes back
// to the previous version, taking every item of a change queue, and trees
// read back from a store so that their nodes hold only references.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tarn/chunks/chunk_store.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/collections/diff_item.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/collections/splice.h"
#include "tarn/collections/value_changed.h"
#include "tarn/store/value_store.h"
#include "tarn/tree/meta_tuple.h"
#include "tarn/value/value.h"

namespace tarn::testutil {

// prev with the splices applied in order, the added items taken from cur.
// Adds a test failure for splices out of order, overlapping or out of range.
inline std::vector<Value> ApplySplices(const std::vector<Value>& prev,
                                       const std::vector<Value>& cur,
                                       const std::vector<Splice>& splices) {
  std::vector<Value> out;
  uint64_t pos = 0;
  for (const Splice& s : splices) {
    EXPECT_TRUE(s.removed > 0 || s.added > 0) << "empty splice " << s;
    if (s.at < pos || s.at + s.removed > prev.size() || s.from + s.added > cur.size()) {
      ADD_FAILURE() << "splice " << s << " out of order or range";
      return out;
    }
    if (s.added == 0) {
      EXPECT_EQ(s.from, 0u) << s;
    }
    out.insert(out.end(), prev.begin() + pos, prev.begin() + s.at);
    out.insert(out.end(), cur.begin() + s.from, cur.begin() + s.from + s.added);
    pos = s.at + s.removed;
  }
  out.insert(out.end(), prev.begin() + pos, prev.end());
  return out;
}

inline bool SameValues(const std::vector<Value>& a, const std::vector<Value>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i].Equals(b[i])) return false;
  }
  return true;
}

// Every change of the queue until it closes. Raises the failure of an item
// that carries one.
template <class C>
std::vector<C> TakeAll(Channel<DiffItem<C>>& ch) {
  std::vector<C> out;
  while (std::optional<DiffItem<C>> item = ch.Receive()) out.push_back(item->Get());
  return out;
}

// Adds a test failure unless the changes come in increasing key order.
inline void ExpectKeyOrder(const std::vector<ValueChanged>& changes) {
  for (size_t i = 1; i < changes.size(); ++i) {
    EXPECT_TRUE(NewOrderedKey(changes[i - 1].v).Less(NewOrderedKey(changes[i].v)))
        << "change " << i << " out of key order";
  }
}

// prev with the changes applied: removed elements dropped, added ones put
// in, each checked against the versions (built afresh from the elements,
// so that many changes apply quickly).
inline Set ApplyChanges(const Set& prev, const Set& cur, const std::vector<ValueChanged>& changes) {
  std::set<Hash> gone;
  std::vector<Value> elems;
  for (const ValueChanged& c : changes) {
    switch (c.change_type) {
      case DiffChangeType::kAdded:
        EXPECT_FALSE(prev.Has(c.v)) << c;
        elems.push_back(c.v);
        break;
      case DiffChangeType::kRemoved:
        EXPECT_FALSE(cur.Has(c.v)) << c;
        gone.insert(c.v.Hash());
        break;
      case DiffChangeType::kModified:
        ADD_FAILURE() << "a set element modified: " << c;
        break;
    }
  }
  prev.IterAll([&](const Value& v) {
    if (!gone.count(v.Hash())) elems.push_back(v);
  });
  return NewSet(std::move(elems));
}

// prev with the changes applied: added and modified keys take their value
// in cur, removed keys go.
inline Map ApplyChanges(const Map& prev, const Map& cur, const std::vector<ValueChanged>& changes) {
  Map out = prev;
  for (const ValueChanged& c : changes) {
    switch (c.change_type) {
      case DiffChangeType::kAdded:
        EXPECT_FALSE(prev.Has(c.v)) << c;
        out = out.Set(c.v, cur.Get(c.v));
        break;
      case DiffChangeType::kRemoved:
        EXPECT_FALSE(cur.Has(c.v)) << c;
        out = out.Remove(c.v);
        break;
      case DiffChangeType::kModified:
        EXPECT_TRUE(prev.Has(c.v) && cur.Has(c.v)) << c;
        EXPECT_FALSE(prev.Get(c.v).Equals(cur.Get(c.v))) << c;
        out = out.Set(c.v, cur.Get(c.v));
        break;
    }
  }
  return out;
}

// A ChunkStore over a MemoryStore that lacks the chunks in `hidden` (set
// before use): Get gives the empty chunk, Has false.
class HidingChunkStore final : public ChunkStore {
 public:
  explicit HidingChunkStore(std::shared_ptr<MemoryStore> inner) : inner_(std::move(inner)) {}
  Chunk Get(const Hash& h) override { return hidden.count(h) ? Chunk() : inner_->Get(h); }
  bool Has(const Hash& h) override { return !hidden.count(h) && inner_->Has(h); }
  void Put(const Chunk& c) override { inner_->Put(c); }
  BackpressureError PutMany(const std::vector<Chunk>& cs) override { return inner_->PutMany(cs); }
  Hash Root() override { return inner_->Root(); }
  bool UpdateRoot(const Hash& current, const Hash& last) override {
    return inner_->UpdateRoot(current, last);
  }
  std::string Version() override { return inner_->Version(); }
  void Close() override {}

  std::set<Hash> hidden;

 private:
  std::shared_ptr<MemoryStore> inner_;
};

// v written through writer and read back through reader (a store over the
// same chunks that has not seen v): a tree whose nodes hold references only.
inline Value ReadBack(const Value& v, const ValueStorePtr& writer, const ValueStorePtr& reader) {
  const Ref r = writer->WriteValue(v);
  writer->Flush();
  return reader->ReadValue(r.TargetHash());
}

}  // namespace tarn::testutil
