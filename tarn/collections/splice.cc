/*
 * Renders a splice as its four fields in declaration order, for logs and test failure messages.
 */
#include "tarn/collections/splice.h"

#include <ostream>

#include "absl/strings/str_format.h"

namespace tarn {

std::string Splice::ToString() const {
  return absl::StrFormat("[%d, %d, %d, %d]", at, removed, added, from);
}

std::ostream& operator<<(std::ostream& os, const Splice& s) { return os << s.ToString(); }

}  // namespace tarn
