#include "tarn/value/kind.h"

#include <array>

namespace tarn {

const std::string& KindToString(uint8_t kind) {
  static const std::array<std::string, kKindCount> texts = {
      "Bool", "Number", "String", "Blob", "Value", "List", "Map",
      "Ref",  "Set",    "",       "Type", "Cycle", "Union",
  };
  static const std::string none;
  return kind < kKindCount ? texts[kind] : none;
}

}  // namespace tarn
