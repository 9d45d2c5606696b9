// StringByteWriter: the ByteWriter that appends everything written to a
// string it owns. Never fails. Used by one thread at a time.
#pragma once

#include <string>
#include <string_view>

#include "tarn/chunks/byte_stream.h"

namespace tarn {

class StringByteWriter final : public ByteWriter {
 public:
  StringByteWriter() = default;
  StringByteWriter(const StringByteWriter&) = delete;
  StringByteWriter& operator=(const StringByteWriter&) = delete;

  void Write(std::string_view data) override;

  // Everything written so far.
  const std::string& Bytes() const { return bytes_; }
  // Hands the bytes over and starts again empty.
  std::string Release();
  // Room for n bytes in all, to save regrowing.
  void Reserve(size_t n) { bytes_.reserve(n); }

 private:
  std::string bytes_;
};

}  // namespace tarn
