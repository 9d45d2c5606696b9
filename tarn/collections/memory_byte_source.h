// MemoryByteSource: the ByteSource over an array of bytes in memory, which it
// views or owns. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tarn/collections/byte_source.h"

namespace tarn {

// Reads an array of bytes from the start. Read returns as many bytes as fit
// while bytes remain, then 0 bytes and the end.
// The viewing constructors do not copy: the bytes must outlive the source.
class MemoryByteSource final : public ByteSource {
 public:
  MemoryByteSource(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  explicit MemoryByteSource(std::string_view bytes)
      : MemoryByteSource(bytes.data(), bytes.size()) {}
  // Owns the bytes.
  explicit MemoryByteSource(std::vector<uint8_t>&& owned)
      : owned_(std::move(owned)), data_(owned_.data()), size_(owned_.size()) {}
  MemoryByteSource(const MemoryByteSource&) = delete;
  MemoryByteSource& operator=(const MemoryByteSource&) = delete;

  ReadResult Read(uint8_t* buf, size_t n) override;
  std::optional<std::span<const uint8_t>> TakeRemaining() override;

  // Bytes not read yet.
  size_t Remaining() const { return size_ - pos_; }

 private:
  std::vector<uint8_t> owned_;
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace tarn
