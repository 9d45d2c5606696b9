// TypeRef: a type together with a count of it, for code that keeps a type
// longer than the value it came from (tables of what a store holds, chunks
// held back by a pull). While a TypeRef lives its type is not freed; a
// pinned type is not counted.
//
// Made from a type that something holds already (a live value of it, a type
// holding it) or that is pinned: a count never rises from zero outside the
// type's cache (see type.h). Copy freely; any thread may use a TypeRef.
#pragma once

#include <utility>

#include "tarn/value/type.h"

namespace tarn {

class TypeRef {
 public:
  TypeRef() = default;
  // Converts, so that a type field becomes a counted one without changing
  // its users.
  TypeRef(const Type* t) : t_(t) { Count(); }  // NOLINT(google-explicit-constructor)
  TypeRef(const TypeRef& o) : t_(o.t_) { Count(); }
  TypeRef(TypeRef&& o) noexcept : t_(std::exchange(o.t_, nullptr)) {}
  TypeRef& operator=(TypeRef o) noexcept {
    std::swap(t_, o.t_);
    return *this;
  }
  ~TypeRef() {
    if (t_ != nullptr && !t_->Pinned()) t_->refs_.fetch_sub(1, std::memory_order_release);
  }

  const Type* get() const { return t_; }
  operator const Type*() const { return t_; }  // NOLINT(google-explicit-constructor)
  const Type* operator->() const { return t_; }

 private:
  // A type pinned after it was counted keeps that count: it is never freed.
  void Count() {
    if (t_ != nullptr && !t_->Pinned()) t_->refs_.fetch_add(1, std::memory_order_relaxed);
  }

  const Type* t_ = nullptr;
};

}  // namespace tarn
