#include "tarn/chunks/chunk_writer.h"

#include <memory>

#include "tarn/base/assertions.h"

namespace tarn {

size_t ChunkWriter::Write(std::string_view data) {
  // Checked by hand first so the open path builds no message text.
  if (!buffer_) Chk.True(false, "Write() cannot be called after Hash() or Close().");
  buffer_->append(data);
  hasher_.Update(data);
  return data.size();
}

void ChunkWriter::Close() {
  if (!buffer_) return;
  c_ = tarn::Chunk(hasher_.Final(), std::make_shared<const std::string>(std::move(*buffer_)));
  buffer_.reset();
}

Chunk ChunkWriter::Chunk() {
  Close();
  return c_;
}

}  // namespace tarn
