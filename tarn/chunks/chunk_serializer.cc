/*
 * Passes chunks through a bounded channel to one writer task, which alone writes to the byte
 * writer. The task and the serializer share the state, through which a failure travels back under
 * its mutex.
 */
#include "tarn/chunks/chunk_serializer.h"

#include <utility>

#include "tarn/chunks/chunk_stream.h"
#include "tarn/util/sync/task_pool.h"

namespace tarn {

ChunkSerializer::ChunkSerializer(ByteWriter& w) : state_(std::make_shared<State>()) {
  // Counted before the task starts, so that Wait cannot return before it has run.
  state_->running.Add(1);
  StartTask([state = state_, &w] {
    bool failed = false;
    // After a failure the queue is still drained, so that no Put waits for
    // ever; nothing more is written.
    while (std::optional<Chunk> c = state->ch.Receive()) {
      if (failed) continue;
      try {
        Serialize(*c, w);
      } catch (...) {
        failed = true;
        MutexLock l(state->mu);
        state->failure = std::current_exception();
      }
    }
    state->running.Done();
  });
}

ChunkSerializer::~ChunkSerializer() {
  // Finish is used because Close could raise from the destructor.
  if (!closed_) Finish();
}

std::exception_ptr ChunkSerializer::Failure() {
  MutexLock l(state_->mu);
  return state_->failure;
}

void ChunkSerializer::Put(const Chunk& c) {
  // A failure that comes after this check shows up in a later Put or in Close.
  if (std::exception_ptr failure = Failure()) std::rethrow_exception(failure);
  state_->ch.Send(c);
}

BackpressureError ChunkSerializer::PutMany(const std::vector<Chunk>& chunks) {
  for (const Chunk& c : chunks) Put(c);
  return BackpressureError();
}

void ChunkSerializer::Finish() {
  // Closing must come first: it ends the task's receive loop, which Wait depends on.
  state_->ch.Close();
  state_->running.Wait();
  closed_ = true;
}

void ChunkSerializer::Close() {
  if (!closed_) Finish();
  // Read after the wait, so that a failure on the last queued chunks is seen too.
  if (std::exception_ptr failure = Failure()) std::rethrow_exception(failure);
}

std::unique_ptr<ChunkSerializer> NewSerializer(ByteWriter& w) {
  return std::make_unique<ChunkSerializer>(w);
}

}  // namespace tarn
