#include "tarn/base/check_error.h"

#include <cstdlib>

namespace tarn {

void PanicIfError(const ErrorPtr& err, std::source_location loc) {
  if (!err) return;
  auto wrapped = std::dynamic_pointer_cast<const WrappedErrorValue>(Wrap(err, loc));
  if (!wrapped) {
    // err is a WrappedError of another make: carry it as the cause of a
    // WrappedError with the same message.
    wrapped = std::make_shared<WrappedErrorValue>(err->Error(), Unwrap(err));
  }
  throw WrappedFailure(std::move(wrapped));
}

namespace {
class TarnExiter final : public Exiter {
 public:
  [[noreturn]] void Exit(int code) override { std::exit(code); }
};
TarnExiter theExiter;
}  // namespace

Exiter* UtilExiter = &theExiter;

}  // namespace tarn
