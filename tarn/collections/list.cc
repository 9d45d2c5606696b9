#include "absl/strings/str_format.h"
#include "tarn/collections/list.h"

#include "tarn/base/assertions.h"

namespace tarn {

List::List(const Value& v) : Collection(v) {
  if (v.Kind() != kListKind) {
    Chk.Fail(absl::StrFormat("List: a value of kind %s", KindToString(v.Kind()).c_str()));
  }
}

List NewList(SequencePtr root) { return List(std::move(root)); }

}  // namespace tarn
