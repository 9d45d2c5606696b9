// Building, reading and editing maps: the leaf chunk function and every Map
// operation that searches or rebuilds the tree.
#include <algorithm>
#include <utility>

#include "tarn/base/assertions.h"
#include "tarn/tree/boundary_checker.h"
#include "tarn/tree/collection.h"
#include "tarn/tree/leaf_sequences.h"
#include "tarn/collections/map.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/tree/meta_tuple.h"
#include "tarn/tree/sequence_chunker.h"
#include "tarn/tree/sequence_cursor.h"
#include "tarn/value/type.h"
#include "tarn/value/value_prefetch.h"
#include "tarn/value/value_sort.h"

namespace tarn {

makeChunkFn makeMapLeafChunkFn(ValueReaderPtr vr, ValueWriter* sink) {
  // The closure owns its type memo and reader, and the memo carries over from one chunk to the
  // next. Entries are moved out of items, so the caller's vector holds only moved-from entries
  // afterwards.
  return [vr = std::move(vr), sink, memo = leafTypeMemo()](
             std::vector<sequenceItem>& items) mutable -> std::pair<metaTuple, sequencePtr> {
    mapEntrySlice entries;
    entries.reserve(items.size());
    for (sequenceItem& item : items) {
      mapEntry* e = std::get_if<mapEntry>(&item);
      if (e == nullptr) itemEntry(item);  // raises: not a map entry
      entries.push_back(std::move(*e));
    }
    // Leaves are sorted, so the last entry has the largest key; that key describes the whole leaf
    // to the level above. It must be read before entries is moved away.
    orderedKey key = entries.empty() ? emptyKey : newOrderedKey(entries.back().key);
    const uint64_t n = entries.size();
    // Even indices name keys and odd ones values: for 3 entries, index 4 is the key of entry 2 and
    // index 5 its value.
    prefetchForEncoding(2 * entries.size(), [&](size_t i) -> const Value& {
      return i % 2 == 0 ? entries[i / 2].key : entries[i / 2].value;
    });
    // Reads the entries, so it has to run before they are moved into the leaf on the next line.
    const leafTypeMemo::leafType lt = memo.map(entries);
    auto seq = newMapLeafSequenceWithType(vr, std::move(entries), lt.t, lt.noChunks);
    Map m = newMap(seq);
    Ref ref;
    Value child;
    // With a sink the tuple carries just the ref and child stays null; without one the map itself
    // travels in the tuple, so the tree can be read from memory.
    if (sink != nullptr) {
      ref = sink->WriteValue(m);
    } else {
      ref = NewRef(m);
      child = std::move(m);
    }
    return {newMetaTuple(std::move(ref), std::move(key), n, std::move(child)), std::move(seq)};
  };
}

mapEntrySlice buildMapData(ValueSlice values) {
  mapEntrySlice out;
  if (values.empty()) return out;
  // Checked before the loop, which reads values[i + 1] and would run past the end on an odd count.
  if (values.size() % 2 != 0) Chk.True(false, "Must specify even number of key/value pairs");
  mapEntrySlice entries;
  entries.reserve(values.size() / 2);
  for (size_t i = 0; i < values.size(); i += 2) {
    // Both halves are moved, so values holds only moved-from elements after this loop.
    entries.push_back(mapEntry{std::move(values[i]), std::move(values[i + 1])});
  }
  values = ValueSlice();
  const std::vector<uint8_t> keep =
      sortByValue(entries, [](const mapEntry& e) -> const Value& { return e.key; });
  out.reserve(entries.size());
  // The flags are indexed by sorted position, so they are read against entries as the sort left
  // it; kept entries stay in key order.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (keep[i]) out.push_back(std::move(entries[i]));
  }
  return out;
}

Map NewMap(ValueSlice kv) {
  mapEntrySlice data = buildMapData(std::move(kv));
  // Null reader and null sink: the new map lives in memory and nothing is written.
  sequenceChunkerPtr ch =
      newEmptySequenceChunker(makeMapLeafChunkFn(nullptr, nullptr),
                              newOrderedMetaSequenceChunkFn(MapKind, nullptr, nullptr),
                              newMapLeafBoundaryChecker(), newOrderedMetaSequenceBoundaryChecker);
  // The boundary checker reads each key's hash slot; sorted keys that order
  // by hash lie at random in memory.
  constexpr size_t kLookAhead = 16;
  for (size_t i = 0; i < data.size(); ++i) {
    // Touches only entries ahead of i, which have not been moved out yet. With 20 entries, rounds
    // 0 to 3 fetch keys 16 to 19 and later rounds fetch none.
    if (i + kLookAhead < data.size()) prefetchNode(data[i + kLookAhead].key);
    ch->Append(std::move(data[i]));
  }
  return newMap(ch->Done());
}

std::pair<Value, bool> Map::MaybeGet(const Value& key) const {
  cursorPtr cur = newCursorAtValue(seq(), key, false, false);
  if (cur->valid()) {
    const mapEntry& e = cur->currentEntry();
    if (e.key.Equals(key)) return {e.value, true};
  }
  // The flag tells an absent key apart without looking at the value.
  return {Value(), false};
}

Value Map::Get(const Value& key) const { return MaybeGet(key).first; }

bool Map::Has(const Value& key) const {
  cursorPtr cur = newCursorAtValue(seq(), key, false, false);
  return cur->valid() && cur->currentEntry().key.Equals(key);
}

std::pair<Value, Value> Map::First() const {
  cursorPtr cur = newCursorAt(seq(), emptyKey, false, false);
  // An empty map has no entry to read, so this test must come before currentEntry.
  if (!cur->valid()) return {Value(), Value()};
  const mapEntry& e = cur->currentEntry();
  return {e.key, e.value};
}

void Map::Iter(const mapIterCallback& cb) const {
  cursorPtr cur = newCursorAt(seq(), emptyKey, false, false);
  cur->iterEntries([&](const mapEntry& e) { return cb(e.key, e.value); });
}

void Map::IterAll(const mapIterAllCallback& cb) const {
  cursorPtr cur = newCursorAt(seq(), emptyKey, false, false);
  cur->iterEntries([&](const mapEntry& e) {
    cb(e.key, e.value);
    // False means go on, so the walk cannot be cut short by the callback.
    return false;
  });
}

ValueSlice Map::ChildValues() const { return collectionChildValues(*this); }

std::pair<const Type*, const Type*> Map::elemTypes() const {
  const auto& ts = Type()->ElemTypes();
  return {ts[0], ts[1]};
}

std::pair<cursorPtr, bool> Map::getCursorAtValue(const Value& key) const {
  cursorPtr cur = newCursorAtValue(seq(), key, true, false);
  // When key sorts after the last entry, idx() equals length() and there is no entry to compare;
  // the cursor still marks where to insert.
  const bool found = cur->idx() < cur->length() && cur->currentEntry().key.Equals(key);
  return {std::move(cur), found};
}

Map Map::splice(cursorPtr cur, uint64_t deleteCount, const mapEntrySlice& entries) const {
  // The new leaves and upper nodes get the same reader as the receiver's root.
  const ValueReaderPtr& vr = seq()->valueReader();
  sequenceChunkerPtr ch =
      newSequenceChunker(std::move(cur), makeMapLeafChunkFn(vr, nullptr),
                         newOrderedMetaSequenceChunkFn(MapKind, vr, nullptr),
                         newMapLeafBoundaryChecker(), newOrderedMetaSequenceBoundaryChecker);
  // deleteCount entries are passed over from the cursor on, then the new ones go in at that place.
  // The caller must keep the order sorted, as nothing is sorted here.
  for (uint64_t i = 0; i < deleteCount; ++i) ch->Skip();
  for (const mapEntry& e : entries) ch->Append(e);
  return newMap(ch->Done());
}

Map Map::Set(const Value& key, const Value& value) const { return SetM({key, value}); }

Map Map::SetM(const ValueSlice& kv) const {
  // Checked once up front: a failure part-way would discard the pairs
  // already set all the same.
  Chk.True(kv.size() % 2 == 0);
  Map m = *this;
  for (size_t i = 0; i < kv.size(); i += 2) {
    auto [cur, found] = m.getCursorAtValue(kv[i]);
    // found decides between replacing (drop 1, add 1) and inserting (drop 0, add 1). The cursor
    // belongs to the current m, so it is made anew for each pair.
    m = m.splice(std::move(cur), found ? 1 : 0, {mapEntry{kv[i], kv[i + 1]}});
  }
  return m;
}

Map Map::Remove(const Value& key) const {
  auto [cur, found] = getCursorAtValue(key);
  // Without this test the splice would drop whatever entry the cursor stands on.
  if (!found) return *this;
  return splice(std::move(cur), 1, {});
}

}  // namespace tarn
