/*
 * Reads a SequenceItem as one of its alternatives through a single checked lookup, tests items for
 * null and compares map entries pairwise.
 */
#include "tarn/tree/sequence_item.h"

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"

namespace tarn {

namespace {

// The cases follow the order of the alternatives in the SequenceItem variant, so a change there
// must be made here too.
const char* AlternativeName(const SequenceItem& item) {
  switch (item.index()) {
    case 0:
      return "Value";
    case 1:
      return "mapEntry";
    case 2:
      return "metaTuple";
    default:
      return "byte";
  }
}

// The reference points into item, so it must not outlive it: GetItem returns by value, and a
// reference taken from that temporary dangles after the full expression.
template <class T>
const T& ItemAs(const SequenceItem& item, const char* want) {
  const T* p = std::get_if<T>(&item);
  if (p == nullptr)
    Chk.Fail(absl::StrFormat("sequenceItem: want a %s, have a %s", want, AlternativeName(item)));
  return *p;
}

}  // namespace

bool MapEntriesEqual(const std::vector<MapEntry>& a, const std::vector<MapEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (!a[i].key.Equals(b[i].key) || !a[i].value.Equals(b[i].value)) return false;
  }
  return true;
}

const Value& ItemValue(const SequenceItem& item) { return ItemAs<Value>(item, "Value"); }
const MapEntry& ItemEntry(const SequenceItem& item) { return ItemAs<MapEntry>(item, "mapEntry"); }
const MetaTuple& ItemTuple(const SequenceItem& item) {
  return ItemAs<MetaTuple>(item, "metaTuple");
}
uint8_t ItemByte(const SequenceItem& item) { return ItemAs<uint8_t>(item, "byte"); }

bool IsNullItem(const SequenceItem& item) {
  if (const Value* v = std::get_if<Value>(&item)) return v->IsNull();
  if (const MapEntry* e = std::get_if<MapEntry>(&item)) return e->key.IsNull();
  return false;
}

}  // namespace tarn
