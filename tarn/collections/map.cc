#include "tarn/collections/map.h"

#include "tarn/base/assertions.h"

namespace tarn {

Map::Map(const Value& v) : Collection(v) {
  if (v.Kind() != MapKind) {
    Chk.Fail(Sprintf("Map: a value of kind %s", KindToString(v.Kind()).c_str()));
  }
}

Map newMap(sequencePtr root) { return Map(std::move(root)); }

}  // namespace tarn
