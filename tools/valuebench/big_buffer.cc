/*
 * Obtains zeroed memory from mmap, or from the heap if that fails, and owns it until Release. A
 * non-null map_ marks the mapped case.
 */
#include "tools/valuebench/big_buffer.h"

#include <sys/mman.h>

#include <utility>

namespace tarn::valuebench {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

BigBuffer::BigBuffer(size_t n) : size_(n) {
  if (n == 0) return;
  // Room to start the data on a huge-page boundary.
  const size_t len = n + kHugePage;
  void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) {
    heap_ = std::make_unique<uint8_t[]>(n);
    data_ = heap_.get();
    return;
  }
  // munmap needs the original address and length, not the aligned start in data_.
  map_ = m;
  map_len_ = len;
  const auto at = reinterpret_cast<uintptr_t>(m);
  // Rounds up to the next 2 MiB boundary: 0x201000 becomes 0x400000. The shift is less than the
  // extra 2 MiB, so n bytes still fit.
  const uintptr_t aligned = (at + kHugePage - 1) & ~(kHugePage - 1);
  data_ = reinterpret_cast<uint8_t*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only advice: without it the buffer works the same, in small pages.
  madvise(data_, n, MADV_HUGEPAGE);
#endif
}

BigBuffer::~BigBuffer() { Release(); }

// The source is left empty, so its destructor frees nothing.
BigBuffer::BigBuffer(BigBuffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      map_(std::exchange(o.map_, nullptr)),
      map_len_(std::exchange(o.map_len_, 0)),
      heap_(std::move(o.heap_)) {}

BigBuffer& BigBuffer::operator=(BigBuffer&& o) noexcept {
  if (this != &o) {
    Release();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    map_ = std::exchange(o.map_, nullptr);
    map_len_ = std::exchange(o.map_len_, 0);
    heap_ = std::move(o.heap_);
  }
  return *this;
}

void BigBuffer::Release() {
  if (map_ != nullptr) munmap(map_, map_len_);
  map_ = nullptr;
  heap_.reset();
  data_ = nullptr;
  size_ = 0;
}

}  // namespace tarn::valuebench
