#include "tarn/collections/blob.h"

#include "tarn/base/assertions.h"

namespace tarn::types {

Blob::Blob(const Value& v) : Collection(v) {
  if (v.Kind() != BlobKind) {
    d::Chk.Fail(d::Sprintf("Blob: a value of kind %s", KindToString(v.Kind()).c_str()));
  }
}

Blob newBlob(sequencePtr root) { return Blob(std::move(root)); }

}  // namespace tarn::types
