#include "absl/strings/str_format.h"
#include "tarn/collections/map.h"

#include "tarn/base/assertions.h"

namespace tarn {

Map::Map(const Value& v) : Collection(v) {
  if (v.Kind() != kMapKind) {
    Chk.Fail(absl::StrFormat("Map: a value of kind %s", KindToString(v.Kind()).c_str()));
  }
}

Map NewMap(SequencePtr root) { return Map(std::move(root)); }

}  // namespace tarn
