// ChunkWriter: builds a chunk from bytes written in pieces. It is open until
// the first Close() or Chunk(); after that the chunk is fixed and further
// writes raise. The bytes are hashed as they arrive, so closing costs no
// second pass over them.
//
// Belongs to one thread at a time; not copyable.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tarn/chunks/chunk.h"
#include "tarn/hash/hash.h"

namespace tarn {

class ChunkWriter {
 public:
  ChunkWriter() : buffer_(std::string()) {}
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Appends data; returns data.size(). REQUIRES: the writer is open;
  // otherwise raises an InvariantError whose message is
  // "Write() cannot be called after Hash() or Close().".
  size_t Write(std::string_view data);

  // Makes the chunk of everything written, the first time; later calls do
  // nothing.
  void Close();

  // Close(), then the finished chunk. May be called any number of times.
  tarn::Chunk Chunk();

 private:
  // The bytes written so far; absent once the writer is closed.
  std::optional<std::string> buffer_;
  Hasher hasher_;
  tarn::Chunk c_;
};

}  // namespace tarn
