#include "tarn/chunks/chunk_writer.h"

#include <memory>

#include "tarn/base/assertions.h"

namespace tarn::chunks {

std::pair<size_t, d::ErrorPtr> ChunkWriter::Write(std::string_view data) {
  // Checked by hand first so the open path builds no message text.
  if (!buffer) d::Chk.True(false, "Write() cannot be called after Hash() or Close().");
  buffer->append(data);
  hasher.Update(data);
  return {data.size(), nullptr};
}

d::ErrorPtr ChunkWriter::Close() {
  if (!buffer) return nullptr;
  c = chunks::Chunk(hasher.Final(), std::make_shared<const std::string>(std::move(*buffer)));
  buffer.reset();
  return nullptr;
}

chunks::Chunk ChunkWriter::Chunk() {
  d::Chk.NoError(Close());
  return c;
}

}  // namespace tarn::chunks
