#include "tarn/base/try.h"

namespace tarn {

ErrorPtr Wrap(const ErrorPtr& err, std::source_location loc) {
  if (!err) return nullptr;
  if (dynamic_cast<const WrappedError*>(err.get()) != nullptr) return err;
  stackTracer st;
  Assertions(&st).Fail(err->Error(), Msg(loc));
  return std::make_shared<wrappedError>(st.stackTrace, err);
}

ErrorPtr Unwrap(const ErrorPtr& err) {
  if (auto w = dynamic_cast<const WrappedError*>(err.get())) return w->Cause();
  return err;
}

}  // namespace tarn
