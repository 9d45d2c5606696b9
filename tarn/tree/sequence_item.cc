#include "tarn/tree/sequence_item.h"

#include "tarn/base/assertions.h"

namespace tarn {

namespace {

const char* alternativeName(const sequenceItem& item) {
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

template <class T>
const T& itemAs(const sequenceItem& item, const char* want) {
  const T* p = std::get_if<T>(&item);
  if (p == nullptr) Chk.Fail(Sprintf("sequenceItem: want a %s, have a %s", want, alternativeName(item)));
  return *p;
}

}  // namespace

bool mapEntrySliceEquals(const mapEntrySlice& a, const mapEntrySlice& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (!a[i].key.Equals(b[i].key) || !a[i].value.Equals(b[i].value)) return false;
  }
  return true;
}

const Value& itemValue(const sequenceItem& item) { return itemAs<Value>(item, "Value"); }
const mapEntry& itemEntry(const sequenceItem& item) { return itemAs<mapEntry>(item, "mapEntry"); }
const metaTuple& itemTuple(const sequenceItem& item) { return itemAs<metaTuple>(item, "metaTuple"); }
uint8_t itemByte(const sequenceItem& item) { return itemAs<uint8_t>(item, "byte"); }

bool isNullItem(const sequenceItem& item) {
  if (const Value* v = std::get_if<Value>(&item)) return v->IsNull();
  if (const mapEntry* e = std::get_if<mapEntry>(&item)) return e->key.IsNull();
  return false;
}

}  // namespace tarn
