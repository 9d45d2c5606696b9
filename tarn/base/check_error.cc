#include "tarn/base/check_error.h"

#include <cstdlib>

namespace tarn {

void PanicIfError(const ErrorPtr& err, std::source_location loc) {
  if (!err) return;
  auto wrapped = std::dynamic_pointer_cast<const wrappedError>(Wrap(err, loc));
  if (!wrapped) {
    // err is a WrappedError of another make: carry it as the cause of a
    // wrappedError with the same message.
    wrapped = std::make_shared<wrappedError>(err->Error(), Unwrap(err));
  }
  throw WrappedFailure(std::move(wrapped));
}

namespace {
class tarnExiter final : public Exiter {
 public:
  [[noreturn]] void Exit(int code) override { std::exit(code); }
};
tarnExiter theExiter;
}  // namespace

Exiter* UtilExiter = &theExiter;

}  // namespace tarn
