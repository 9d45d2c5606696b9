// Error values: conditions a caller can act on are returned as these, never
// raised. An ErrorPtr that is null means "no error". Error values are
// immutable and may be shared between threads.
#pragma once

#include <memory>
#include <string>

namespace tarn {

class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  // The message text.
  virtual std::string Error() const = 0;
};

using ErrorPtr = std::shared_ptr<const ErrorValue>;

// A plain error whose text is `text`.
class PlainError final : public ErrorValue {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  std::string Error() const override { return text_; }

 private:
  std::string text_;
};

inline ErrorPtr NewError(std::string text) {
  return std::make_shared<PlainError>(std::move(text));
}

// True when both are null, or both carry the same text.
inline bool SameError(const ErrorPtr& a, const ErrorPtr& b) {
  if (!a || !b) return !a && !b;
  return a.get() == b.get() || a->Error() == b->Error();
}

}  // namespace tarn
