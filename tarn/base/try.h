// Try: runs a piece of work and hands back the failure it raised as a value,
// for callers that must go on after a failure (the remote service answers
// each request with its failure instead of ending). Thread-safe; a failure
// raised on a thread is caught only by a Try on that thread.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "tarn/base/error.h"

namespace tarn {

// Runs f. Returns null when f returns normally. When f raises an Error:
// with no Kinds, returns it unless it is an InvariantError (a failed check
// passes through, as a programming error should); with Kinds, returns it
// when it is of one of them and raises it again otherwise. Anything that is
// not an Error passes through unchanged.
template <class... Kinds>
std::shared_ptr<const Error> Try(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    if constexpr (sizeof...(Kinds) == 0) {
      if (dynamic_cast<const InvariantError*>(&e) != nullptr) throw;
    } else {
      if (!((dynamic_cast<const Kinds*>(&e) != nullptr) || ...)) throw;
    }
    return e.Clone();
  }
  return nullptr;
}

}  // namespace tarn
