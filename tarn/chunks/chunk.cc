#include "tarn/chunks/chunk.h"

namespace tarn {

constinit const Chunk EmptyChunk{};

const std::shared_ptr<const std::string>& Chunk::DataPtr() const {
  if (data) return data;
  static const std::shared_ptr<const std::string> noBytes = std::make_shared<const std::string>();
  return noBytes;
}

Chunk NewChunk(std::string data) {
  Hash r = FromData(data);
  return Chunk(r, std::make_shared<const std::string>(std::move(data)));
}

Chunk NewChunk(std::shared_ptr<const std::string> data) {
  if (!data) return EmptyChunk;
  Hash r = FromData(*data);
  return Chunk(r, std::move(data));
}

}  // namespace tarn
