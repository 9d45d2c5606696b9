#include "tarn/value/type_hold.h"

namespace tarn {

void TypeHold::Keep(const Type* t) {
  if (!types_.empty() && types_.back() == t) return;
  if (!kept_.insert(t).second) return;
  t->refs_.fetch_add(1, std::memory_order_relaxed);
  types_.push_back(t);
}

TypeHold::~TypeHold() {
  for (const Type* t : types_) t->refs_.fetch_sub(1, std::memory_order_release);
}

}  // namespace tarn
