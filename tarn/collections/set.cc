#include "absl/strings/str_format.h"
#include "tarn/collections/set.h"

#include "tarn/base/assertions.h"

namespace tarn {

Set::Set(const Value& v) : Collection(v) {
  if (v.Kind() != kSetKind) {
    Chk.Fail(absl::StrFormat("Set: a value of kind %s", KindToString(v.Kind()).c_str()));
  }
}

Set NewSet(SequencePtr root) { return Set(std::move(root)); }

}  // namespace tarn
