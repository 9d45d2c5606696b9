/*
 * Builds, searches and edits maps held as trees with sorted leaves. A fresh build brings the keys
 * to their ordered form, sorts the entries and drops duplicates, then feeds them to a chunker that
 * forms the leaves and the levels above. An edit starts a chunker at a cursor and splices there
 * instead. Both routes use the same leaf chunk function and boundary checkers, so that an edited
 * map can match a built one. Reads place a cursor by key or at the start and take entries from it.
 */
#include "tarn/collections/map.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/tree/boundary_checker.h"
#include "tarn/tree/collection.h"
#include "tarn/tree/map_leaf_sequence.h"
#include "tarn/tree/meta_tuple.h"
#include "tarn/tree/ordered_meta_sequence.h"
#include "tarn/tree/sequence_chunker.h"
#include "tarn/tree/sequence_cursor.h"
#include "tarn/value/type.h"
#include "tarn/value/value_prefetch.h"
#include "tarn/collections/internal/ordered_key.h"
#include "tarn/value/value_sort.h"

namespace tarn {

MakeChunkFn MakeMapLeafChunkFn(ValueReaderPtr vr, ValueWriter* sink) {
  // The memo lives in the closure and changes between calls, so one chunk function must not run on
  // two threads at once.
  return [vr = std::move(vr), sink, memo = LeafTypeMemo()](
             std::vector<SequenceItem>& items) mutable -> std::pair<MetaTuple, SequencePtr> {
    std::vector<MapEntry> entries;
    entries.reserve(items.size());
    for (SequenceItem& item : items) {
      MapEntry* e = std::get_if<MapEntry>(&item);
      if (e == nullptr) ItemEntry(item);  // raises: not a map entry
      entries.push_back(std::move(*e));
    }
    // The key, the count and the type are all taken before entries is moved into the leaf below.
    OrderedKey key = entries.empty() ? kEmptyKey : NewOrderedKey(entries.back().key);
    const uint64_t n = entries.size();
    // Lays the entries out as one run of 2n values: index 5 is odd and 5 / 2 = 2, so it names the
    // value of entry 2.
    PrefetchForEncoding(2 * entries.size(), [&](size_t i) -> const Value& {
      return i % 2 == 0 ? entries[i / 2].key : entries[i / 2].value;
    });
    const LeafTypeMemo::LeafType lt = memo.Map(entries);
    auto seq = NewMapLeafSequenceWithType(vr, std::move(entries), lt.t, lt.no_chunks);
    Map m = NewMap(seq);
    Ref ref;
    Value child;
    if (sink != nullptr) {
      ref = sink->WriteValue(m);
    } else {
      // The ref is made before m is moved into child. In the sink branch child stays null.
      ref = NewRef(m);
      child = std::move(m);
    }
    return {NewMetaTuple(std::move(ref), std::move(key), n, std::move(child)), std::move(seq)};
  };
}

std::vector<MapEntry> BuildMapData(std::vector<Value> values) {
  std::vector<MapEntry> out;
  if (values.empty()) return out;
  if (values.size() % 2 != 0) Chk.True(false, "Must specify even number of key/value pairs");
  std::vector<MapEntry> entries;
  entries.reserve(values.size() / 2);
  for (size_t i = 0; i < values.size(); i += 2) {
    // SetM puts its keys through OrderedKeyForm too, so a key is stored in the same form whether
    // built or edited in.
    entries.push_back(
        MapEntry{internal::OrderedKeyForm(values[i], "map key"), std::move(values[i + 1])});
  }
  // Frees the input's buffer before the sort.
  values = std::vector<Value>();
  // keep runs parallel to the sorted entries and is 0 for one to drop: a to 1, then a to 2, leaves
  // only a to 2.
  const std::vector<uint8_t> keep =
      SortByValue(entries, [](const MapEntry& e) -> const Value& { return e.key; });
  out.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (keep[i]) out.push_back(std::move(entries[i]));
  }
  return out;
}

Map NewMap(std::vector<Value> kv) {
  std::vector<MapEntry> data = BuildMapData(std::move(kv));
  SequenceChunkerPtr ch =
      NewEmptySequenceChunker(MakeMapLeafChunkFn(nullptr, nullptr),
                              NewOrderedMetaSequenceChunkFn(kMapKind, nullptr, nullptr),
                              NewMapLeafBoundaryChecker(), NewOrderedMetaSequenceBoundaryChecker);
  // Takes a factory rather than a function, since each chunk function carries its own memo. It is
  // set up before the first entry goes in.
  ch->MakeChunksInParallel([] { return MakeMapLeafChunkFn(nullptr, nullptr); });
  AppendHashedInParallel(ch.get(), data, nullptr,
                         [](const MapEntry& e) -> const Value& { return e.key; });
  return NewMap(ch->Done());
}

std::optional<Value> Map::MaybeGet(const Value& key) const {
  CursorPtr cur = NewCursorAtValue(Seq(), key, false, false);
  if (cur->Valid()) {
    const MapEntry& e = cur->CurrentEntry();
    // For an absent key the cursor can stand on a different entry, so being valid is not enough.
    if (e.key.Equals(key)) return e.value;
  }
  return std::nullopt;
}

Value Map::Get(const Value& key) const { return MaybeGet(key).value_or(Value()); }

bool Map::Has(const Value& key) const {
  CursorPtr cur = NewCursorAtValue(Seq(), key, false, false);
  return cur->Valid() && cur->CurrentEntry().key.Equals(key);
}

std::pair<Value, Value> Map::First() const {
  CursorPtr cur = NewCursorAt(Seq(), kEmptyKey, false, false);
  // Only an empty map has no entry at the start.
  if (!cur->Valid()) return {Value(), Value()};
  const MapEntry& e = cur->CurrentEntry();
  return {e.key, e.value};
}

void Map::Iter(const MapIterCallback& cb) const {
  CursorPtr cur = NewCursorAt(Seq(), kEmptyKey, false, false);
  cur->IterEntries([&](const MapEntry& e) { return cb(e.key, e.value); });
}

void Map::IterAll(const MapIterAllCallback& cb) const {
  CursorPtr cur = NewCursorAt(Seq(), kEmptyKey, false, false);
  // Iter leaves this hint out because its callback may stop early; this walk goes to the end.
  cur->ExpectLongWalk();
  cur->IterEntries([&](const MapEntry& e) {
    cb(e.key, e.value);
    return false;
  });
}

std::vector<Value> Map::ChildValues() const { return CollectionChildValues(*this); }

std::pair<const Type*, const Type*> Map::ElemTypes() const {
  const auto& ts = Type()->ElemTypes();
  return {ts[0], ts[1]};
}

std::pair<CursorPtr, bool> Map::GetCursorAtValue(const Value& key) const {
  // Passes true where the lookups pass false, because the position is also needed for inserting. A
  // key above all others gives a cursor past the last entry, so the index is tested before the
  // entry is read.
  CursorPtr cur = NewCursorAtValue(Seq(), key, true, false);
  const bool found = cur->Idx() < cur->Length() && cur->CurrentEntry().key.Equals(key);
  return {std::move(cur), found};
}

Map Map::Splice(CursorPtr cur, uint64_t delete_count, const std::vector<MapEntry>& entries) const {
  const ValueReaderPtr& vr = Seq()->value_reader();
  SequenceChunkerPtr ch =
      NewSequenceChunker(std::move(cur), MakeMapLeafChunkFn(vr, nullptr),
                         NewOrderedMetaSequenceChunkFn(kMapKind, vr, nullptr),
                         NewMapLeafBoundaryChecker(), NewOrderedMetaSequenceBoundaryChecker);
  // Skips come first, so the new entries take the place of the dropped ones: replacing one entry
  // is a skip and an append.
  for (uint64_t i = 0; i < delete_count; ++i) ch->Skip();
  for (const MapEntry& e : entries) ch->Append(e);
  return NewMap(ch->Done());
}

Map Map::Set(const Value& key, const Value& value) const { return SetM({key, value}); }

Map Map::SetM(const std::vector<Value>& kv) const {
  // Checked once up front: a failure part-way would discard the pairs
  // already set all the same.
  Chk.True(kv.size() % 2 == 0);
  Map m = *this;
  for (size_t i = 0; i < kv.size(); i += 2) {
    const Value key = internal::OrderedKeyForm(kv[i], "map key");
    // Searches the map left by the previous pair. Setting a to 1 and then a to 2 on an empty map
    // inserts first, then finds a and replaces it.
    auto [cur, found] = m.GetCursorAtValue(key);
    m = m.Splice(std::move(cur), found ? 1 : 0, {MapEntry{key, kv[i + 1]}});
  }
  return m;
}

Map Map::Remove(const Value& key) const {
  auto [cur, found] = GetCursorAtValue(key);
  // Returning the receiver keeps its hash slot and avoids a rebuild.
  if (!found) return *this;
  return Splice(std::move(cur), 1, {});
}

Map::Map(const Value& v) : Collection(v) {
  if (v.Kind() != kMapKind) {
    Chk.Fail(absl::StrFormat("Map: a value of kind %s", KindToString(v.Kind()).c_str()));
  }
}

Map NewMap(SequencePtr root) { return Map(std::move(root)); }

}  // namespace tarn
