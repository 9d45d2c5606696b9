/*
 * Adds one count per kept type and gives the counts back on destruction.
 */
#include "tarn/value/type_hold.h"

#include <atomic>

namespace tarn {

namespace {
std::atomic<uint64_t> theNextHoldSerial{1};
}  // namespace

TypeHold::TypeHold() : serial_(theNextHoldSerial.fetch_add(1, std::memory_order_relaxed)) {}

void TypeHold::Keep(const Type* t) {
  if (t->held_by_ == serial_) return;
  // Another hold may overwrite this mark; a repeated count is then in types_ twice, so the
  // destructor still balances.
  t->held_by_ = serial_;
  t->refs_.fetch_add(1, std::memory_order_relaxed);
  types_.push_back(t);
}

TypeHold::~TypeHold() {
  for (const Type* t : types_) t->refs_.fetch_sub(1, std::memory_order_release);
}

}  // namespace tarn
