#include "tarn/collections/set.h"

#include "tarn/base/assertions.h"

namespace tarn::types {

Set::Set(const Value& v) : Collection(v) {
  if (v.Kind() != SetKind) {
    d::Chk.Fail(d::Sprintf("Set: a value of kind %s", KindToString(v.Kind()).c_str()));
  }
}

Set newSet(sequencePtr root) { return Set(std::move(root)); }

}  // namespace tarn::types
