#include "tarn/collections/list.h"

#include "tarn/base/assertions.h"

namespace tarn::types {

List::List(const Value& v) : Collection(v) {
  if (v.Kind() != ListKind) {
    d::Chk.Fail(d::Sprintf("List: a value of kind %s", KindToString(v.Kind()).c_str()));
  }
}

List newList(sequencePtr root) { return List(std::move(root)); }

}  // namespace tarn::types
