/*
 * Numbers names from 0 in the order they are first looked up.
 */
#include "tarn/value/ident_table.h"

namespace tarn {

uint32_t IdentTable::GetId(std::string_view name) {
  auto it = entries_.find(name);
  if (it != entries_.end()) return it->second;
  uint32_t id = next_id_++;
  entries_.emplace(std::string(name), id);
  return id;
}

}  // namespace tarn
