/*
 * Makes Blob handles from a sequence root or a Value, failing with the kind's name for other
 * kinds.
 */
#include "tarn/collections/blob.h"

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"

namespace tarn {

Blob::Blob(const Value& v) : Collection(v) {
  if (v.Kind() != kBlobKind) {
    Chk.Fail(absl::StrFormat("Blob: a value of kind %s", KindToString(v.Kind()).c_str()));
  }
}

Blob NewBlob(SequencePtr root) { return Blob(std::move(root)); }

}  // namespace tarn
