/*
 * Indexes a table by kind number, so the order of the texts must follow the values of TarnKind.
 */
#include "tarn/value/kind.h"

#include <array>

namespace tarn {

const std::string& KindToString(uint8_t kind) {
  static const std::array<std::string, kKindCount> kTexts = {
      "Bool", "Number", "String", "Blob", "Value", "List",  "Map",
      "Ref",  "Set",    "",       "Type", "Cycle", "Union",
  };
  static const std::string kNone;
  return kind < kKindCount ? kTexts[kind] : kNone;
}

}  // namespace tarn
