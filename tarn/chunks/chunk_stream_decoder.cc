#include "tarn/chunks/chunk_stream_decoder.h"

#include <algorithm>
#include <utility>

#include "tarn/util/sync/task_pool.h"

namespace tarn {

namespace {

// Chunks a run for a decoder that may run `capacity` chunks ahead: a
// quarter of them, so that the channel holds three runs and the task fills
// a fourth.
size_t RunChunks(size_t capacity) { return std::max<size_t>(capacity / 4, 1); }

}  // namespace

ChunkStreamDecoder::ChunkStreamDecoder(ByteReader& r, size_t capacity)
    : state_(std::make_shared<State>(RunChunks(capacity),
                                     capacity / RunChunks(capacity) > 0
                                         ? capacity / RunChunks(capacity) - 1
                                         : 0)) {
  state_->running.Add(1);
  StartTask([state = state_, &r] {
    DeserializeRunsToChan(r, state->ch, state->run, &state->stop, /*check_hashes=*/false);
    state->running.Done();
  });
}

ChunkStreamDecoder::~ChunkStreamDecoder() { Stop(); }

std::optional<Chunk> ChunkStreamDecoder::Next() {
  if (raised_) std::rethrow_exception(raised_);
  while (next_ == run_.size()) {
    if (failure_) {
      raised_ = std::move(failure_);
      std::rethrow_exception(raised_);
    }
    if (ended_) return std::nullopt;
    std::optional<ChunkStreamRun> item = state_->ch.Receive();
    if (!item) {
      ended_ = true;
      return std::nullopt;
    }
    run_ = std::move(item->chunks);
    next_ = 0;
    failure_ = std::move(item->failure);
  }
  Chunk c = std::move(run_[next_++]);
  try {
    CheckRecordHash(c);
  } catch (...) {
    raised_ = std::current_exception();
    throw;
  }
  return c;
}

void ChunkStreamDecoder::Stop() {
  state_->stop.store(true, std::memory_order_release);
  // The task may wait to hand over a chunk: take what it sends until it
  // closes the channel, which it does once it sees the flag.
  while (state_->ch.Receive()) {
  }
  state_->running.Wait();
  ended_ = true;
  run_.clear();
  next_ = 0;
}

}  // namespace tarn
