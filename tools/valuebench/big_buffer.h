// BigBuffer: a zero-filled byte buffer of a fixed size for the benchmark's
// large reads, taken straight from the kernel and marked for huge pages
// where the kernel offers them. A fresh 32 MiB vector costs some eight
// thousand page faults on first touch, which on a virtual machine dwarf the
// read being measured; in 2 MiB pages it costs sixteen. Falls back to the
// heap when the kernel refuses the mapping. Not copyable; movable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarn::valuebench {

class BigBuffer {
 public:
  // n zero bytes.
  explicit BigBuffer(size_t n);
  ~BigBuffer();
  BigBuffer(BigBuffer&& o) noexcept;
  BigBuffer& operator=(BigBuffer&& o) noexcept;
  BigBuffer(const BigBuffer&) = delete;
  BigBuffer& operator=(const BigBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void Release();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  void* map_ = nullptr;  // the whole mapping, or null for a heap buffer
  size_t map_len_ = 0;
  std::unique_ptr<uint8_t[]> heap_;
};

}  // namespace tarn::valuebench
