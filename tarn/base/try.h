// Wrapping of errors into failures and back. Wrap and Unwrap are pure; Try
// runs a piece of work and turns wrapped failures raised inside it back into
// error values, letting every other failure pass. All are thread-safe; a
// failure raised on a thread is caught only by a Try on that thread.
#pragma once

#include <functional>
#include "tarn/base/internal/source_location.h"
#include <typeinfo>

#include "tarn/base/assertions.h"
#include "tarn/base/failure.h"

namespace tarn {

// Null for null; err itself when it already is a WrappedError; otherwise a
// WrappedError whose message is the report of a failed check with err's text
// (with the call site of Wrap) and whose cause is err.
ErrorPtr Wrap(const ErrorPtr& err, std::source_location loc = std::source_location::current());

// err's cause when it is a WrappedError, else err unchanged.
ErrorPtr Unwrap(const ErrorPtr& err);

// True when the dynamic type of Unwrap(err) is one of Types.
template <class... Types>
bool CauseInTypes(const ErrorPtr& err) {
  ErrorPtr cause = Unwrap(err);
  if (!cause) return false;
  const std::type_info& ti = typeid(*cause);
  return ((ti == typeid(Types)) || ...);
}

// Runs f. Returns null when f returns normally. When f raises a wrapped
// failure: with no Types, returns the WrappedError itself; with Types,
// returns its cause when the cause's dynamic type is one of them and raises
// the failure again otherwise. Any other failure is raised again unchanged.
template <class... Types>
ErrorPtr Try(const std::function<void()>& f) {
  try {
    f();
  } catch (const WrappedFailure& wf) {
    if constexpr (sizeof...(Types) == 0) {
      return wf.Error();
    } else {
      if (!CauseInTypes<Types...>(wf.Error())) throw;
      return wf.Error()->Cause();
    }
  }
  return nullptr;
}

}  // namespace tarn
