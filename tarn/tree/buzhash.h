// BuzHash: the rolling hash behind every chunk boundary of every collection
// tree (a BuzHash, or cyclic polynomial hash, over a window of n bytes).
//
// After at least n bytes the hash value depends only on the last n bytes: it
// is the XOR over the window of T[byte] rotated left by the number of bytes
// that followed that byte (mod 32). The table T is a format constant (see
// docs/rolling-hash.md): changing one entry moves chunk boundaries and so
// changes the hash of every stored collection.
//
// A BuzHash is a small mutable state owned by one thread; it may be moved
// but is not meant to be shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tarn {

// The 256 table entries, indexed by byte value. Entries 0-7 are fixed
// constants; entry i >= 8 is the first four bytes, read big-endian, of the
// SHA-1 of the ASCII text "buzhash-" followed by i in decimal.
extern const uint32_t kBuzHashTable[256];

class BuzHash {
 public:
  // A fresh state over a window of n bytes: hash 0, window all zero,
  // position 0, not full. REQUIRES: n > 0 (checked).
  explicit BuzHash(uint32_t n);

  BuzHash(BuzHash&&) noexcept = default;
  BuzHash& operator=(BuzHash&&) noexcept = default;
  BuzHash(const BuzHash&) = delete;
  BuzHash& operator=(const BuzHash&) = delete;

  // Feeds one byte and returns the new hash value.
  uint32_t WriteByte(uint8_t b) {
    if (position_ == n_) {
      full_ = true;
      position_ = 0;
    }
    uint32_t s = Rotl(sum_, 1);
    if (full_) s ^= Rotl(kBuzHashTable[window_[position_]], rot_);
    window_[position_] = b;
    ++position_;
    sum_ = s ^ kBuzHashTable[b];
    return sum_;
  }

  // Feeds len bytes in order and returns the new hash value: the same as
  // WriteByte on each. Within a run of the ring the step is unrolled through
  //   s' = rotl(s, L) ^ XOR over j of rotl(d_j, L-1-j),
  //   d_j = T[in_j] ^ rotl(T[out_j], n mod 32),
  // (rotation distributes over XOR), so the bytes of a run do not wait on
  // one another.
  uint32_t Write(const uint8_t* bytes, size_t len) {
    uint32_t s = sum_;
    while (len > 0) {
      if (position_ == n_) {
        full_ = true;
        position_ = 0;
      }
      size_t run = n_ - position_;
      if (run > len) run = len;
      if (run > kMaxRun) run = kMaxRun;
      uint8_t* w = &window_[position_];
      uint32_t acc = 0;
      const uint32_t last = static_cast<uint32_t>(run - 1);
      if (full_) {
        for (size_t i = 0; i < run; ++i) {
          const uint32_t d = kBuzHashTable[bytes[i]] ^ Rotl(kBuzHashTable[w[i]], rot_);
          acc ^= Rotl(d, last - static_cast<uint32_t>(i));
        }
      } else {
        for (size_t i = 0; i < run; ++i)
          acc ^= Rotl(kBuzHashTable[bytes[i]], last - static_cast<uint32_t>(i));
      }
      std::memcpy(w, bytes, run);
      s = Rotl(s, static_cast<uint32_t>(run)) ^ acc;
      position_ += static_cast<uint32_t>(run);
      bytes += run;
      len -= run;
    }
    sum_ = s;
    return s;
  }

  uint32_t Sum32() const { return sum_; }
  uint32_t WindowLen() const { return n_; }
  // Where the next byte goes in the ring; equals n right after the n-th
  // byte, and wraps to 0 when the next one arrives.
  uint32_t Position() const { return position_; }
  // True once a byte has fallen out of the window.
  bool Full() const { return full_; }

 private:
  // Rotations in the unrolled step stay below 32.
  static constexpr size_t kMaxRun = 32;
  static uint32_t Rotl(uint32_t x, uint32_t r) { return (x << (r & 31)) | (x >> ((32 - r) & 31)); }

  uint32_t sum_ = 0;
  uint32_t n_;
  // n mod 32: the rotation of a byte's entry once n more bytes followed it.
  uint32_t rot_;
  uint32_t position_ = 0;
  bool full_ = false;
  std::unique_ptr<uint8_t[]> window_;
};

}  // namespace tarn
