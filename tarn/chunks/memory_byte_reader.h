// MemoryByteReader: the ByteReader over bytes in memory, which it views (the
// bytes must outlive it) or owns. Each Read copies as many bytes as fit.
// Used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tarn/chunks/byte_stream.h"

namespace tarn {

class MemoryByteReader final : public ByteReader {
 public:
  // Views bytes, which must outlive the reader.
  explicit MemoryByteReader(std::string_view bytes) : bytes_(bytes) {}
  explicit MemoryByteReader(const char* bytes) : bytes_(bytes) {}
  // Owns the bytes.
  explicit MemoryByteReader(std::string&& owned) : owned_(std::move(owned)), bytes_(owned_) {}
  MemoryByteReader(const MemoryByteReader&) = delete;
  MemoryByteReader& operator=(const MemoryByteReader&) = delete;

  size_t Read(char* buf, size_t n) override;

  // Bytes not read yet.
  size_t Remaining() const { return bytes_.size() - pos_; }

 private:
  std::string owned_;
  std::string_view bytes_;
  size_t pos_ = 0;
};

}  // namespace tarn
