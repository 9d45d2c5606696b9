// Chunk: an immutable byte string named by its hash, the unit every chunk
// store keeps. A chunk made by NewChunk always has Hash() == Hash::FromData(Data()).
//
// A Chunk is cheap to copy (a hash and a shared handle to the bytes) and never
// changes once made, so any number of threads may share and read it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tarn/hash/hash.h"

namespace tarn {

class Chunk {
 public:
  // The chunk of no bytes, equal to kEmptyChunk. Allocates nothing.
  constexpr Chunk() = default;

  // A chunk over bytes whose hash the caller already knows. REQUIRES: r is
  // Hash::FromData(*data); nothing checks it (a store keeps what it is given). A
  // null data reads as no bytes.
  Chunk(const Hash& r, std::shared_ptr<const std::string> data) : r_(r), data_(std::move(data)) {}

  const tarn::Hash& Hash() const { return r_; }
  std::string_view Data() const { return data_ ? std::string_view(*data_) : std::string_view(); }
  // The shared bytes; never null (a chunk without bytes gives a shared empty
  // string).
  const std::shared_ptr<const std::string>& DataPtr() const;
  // True when the data has length 0: how callers recognise the "absent"
  // answer (kEmptyChunk) of ChunkStore::Get.
  bool IsEmpty() const { return !data_ || data_->empty(); }

 private:
  // The SHA-1 of no input; chunk_test checks it against Hash::FromData("").
  static constexpr tarn::Hash kNoBytesHash{Sha1Digest{0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b,
                                                      0x0d, 0x32, 0x55, 0xbf, 0xef, 0x95, 0x60,
                                                      0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09}};

  tarn::Hash r_ = kNoBytesHash;
  std::shared_ptr<const std::string> data_;
};

// The chunk of data, which it takes over without copying the bytes.
Chunk NewChunk(std::string data);
// The chunk of *data, sharing the bytes. A null data gives kEmptyChunk.
Chunk NewChunk(std::shared_ptr<const std::string> data);

// The chunk of zero bytes, which stores return for an absent hash. Its hash
// is the SHA-1 of no input, not the empty hash. It is constant-initialised
// (no bytes are allocated for it), so it is valid during the dynamic
// initialisation of every translation unit. Chunk() makes an equal chunk.
extern const Chunk kEmptyChunk;

}  // namespace tarn
