/*
 * Collects writes in one string and gives it away by move.
 */
#include "tarn/chunks/string_byte_writer.h"

#include <utility>

namespace tarn {

void StringByteWriter::Write(std::string_view data) { bytes_.append(data); }

std::string StringByteWriter::Release() {
  std::string out = std::move(bytes_);
  // A moved-from string has unspecified contents, so it is cleared to make the writer start again
  // empty.
  bytes_.clear();
  return out;
}

}  // namespace tarn
