#include "tarn/chunks/chunk_writer.h"

#include <memory>

#include "tarn/base/assertions.h"

namespace tarn {

std::pair<size_t, ErrorPtr> ChunkWriter::Write(std::string_view data) {
  // Checked by hand first so the open path builds no message text.
  if (!buffer) Chk.True(false, "Write() cannot be called after Hash() or Close().");
  buffer->append(data);
  hasher.Update(data);
  return {data.size(), nullptr};
}

ErrorPtr ChunkWriter::Close() {
  if (!buffer) return nullptr;
  c = tarn::Chunk(hasher.Final(), std::make_shared<const std::string>(std::move(*buffer)));
  buffer.reset();
  return nullptr;
}

Chunk ChunkWriter::Chunk() {
  Chk.NoError(Close());
  return c;
}

}  // namespace tarn
