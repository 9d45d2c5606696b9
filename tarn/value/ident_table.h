// IdentTable: the table of struct and field names of a type cache, one small
// integer per name. Used under its cache's lock; not thread-safe itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarn {

// The shared table of struct and field names: one small integer per name.
class IdentTable {
 public:
  // The name's id, giving it the next id when it is new. Looks the name up
  // without copying it; copies it only when it is new.
  uint32_t GetId(std::string_view name);
  size_t size() const { return entries_.size(); }

 private:
  struct Hasher {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, uint32_t, Hasher, std::equal_to<>> entries_;
  uint32_t next_id_ = 0;
};

}  // namespace tarn
