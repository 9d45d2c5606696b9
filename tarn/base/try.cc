/*
 * Adds a call-site report to an error and takes it off again, passing null through both ways.
 */
#include "tarn/base/try.h"

namespace tarn {

ErrorPtr Wrap(const ErrorPtr& err, std::source_location loc) {
  if (!err) return nullptr;
  // An existing wrapper is kept, so reports never nest.
  if (dynamic_cast<const WrappedError*>(err.get()) != nullptr) return err;
  StackTracer st;
  Assertions(&st).Fail(err->Error(), Msg(loc));
  return std::make_shared<WrappedErrorValue>(st.stack_trace, err);
}

ErrorPtr Unwrap(const ErrorPtr& err) {
  if (auto w = dynamic_cast<const WrappedError*>(err.get())) return w->Cause();
  return err;
}

}  // namespace tarn
