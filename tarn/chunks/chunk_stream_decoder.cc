#include "tarn/chunks/chunk_stream_decoder.h"

#include <utility>

#include "tarn/util/sync/task_pool.h"

namespace tarn {

ChunkStreamDecoder::ChunkStreamDecoder(ByteReader& r, size_t capacity)
    : state_(std::make_shared<State>(capacity)) {
  state_->running.Add(1);
  StartTask([state = state_, &r] {
    DeserializeToChan(r, state->ch, &state->stop, /*check_hashes=*/false);
    state->running.Done();
  });
}

ChunkStreamDecoder::~ChunkStreamDecoder() { Stop(); }

std::optional<Chunk> ChunkStreamDecoder::Next() {
  if (failure_) std::rethrow_exception(failure_);
  if (ended_) return std::nullopt;
  std::optional<ChunkStreamItem> item = state_->ch.Receive();
  if (!item) {
    ended_ = true;
    return std::nullopt;
  }
  if (item->failure) {
    failure_ = std::move(item->failure);
    std::rethrow_exception(failure_);
  }
  try {
    CheckRecordHash(item->chunk);
  } catch (...) {
    failure_ = std::current_exception();
    throw;
  }
  return std::move(item->chunk);
}

void ChunkStreamDecoder::Stop() {
  state_->stop.store(true, std::memory_order_release);
  // The task may wait to hand over a chunk: take what it sends until it
  // closes the channel, which it does once it sees the flag.
  while (state_->ch.Receive()) {
  }
  state_->running.Wait();
  ended_ = true;
}

}  // namespace tarn
