/*
 * Builds chunks by hashing their bytes, and gives chunks without data one shared empty string.
 */
#include "tarn/chunks/chunk.h"

namespace tarn {

constinit const Chunk kEmptyChunk{};

const std::shared_ptr<const std::string>& Chunk::DataPtr() const {
  if (data_) return data_;
  static const std::shared_ptr<const std::string> kNoBytes = std::make_shared<const std::string>();
  return kNoBytes;
}

Chunk NewChunk(std::string data) {
  // The hash must be taken before the next line moves the bytes out of data.
  Hash r = Hash::FromData(data);
  return Chunk(r, std::make_shared<const std::string>(std::move(data)));
}

Chunk NewChunk(std::shared_ptr<const std::string> data) {
  if (!data) return kEmptyChunk;
  Hash r = Hash::FromData(*data);
  return Chunk(r, std::move(data));
}

}  // namespace tarn
