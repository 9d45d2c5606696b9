// ChunkSerializer: the ChunkSink that writes every chunk put into it as one
// record of a chunk stream (chunk_stream.h), in the order the puts were
// accepted, on a writer task of its own. Up to kQueueCapacity chunks wait
// for the writer; a Put waits while that many are waiting.
//
// A failure of the writer task (the byte writer's, say an IoError) stops
// the writing: later puts raise it at once, and Close raises it. Put and
// PutMany are safe from any number of threads; Close is called once, by the
// owner, after every Put has returned, and Put after Close raises a Chk
// failure. The destructor closes a serializer that was not closed, without
// raising. Not copyable.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <vector>

#include "tarn/chunks/byte_stream.h"
#include "tarn/chunks/chunk.h"
#include "tarn/chunks/chunk_store.h"
#include "tarn/util/sync/channel.h"
#include "tarn/util/sync/mutex.h"
#include "tarn/util/sync/wait_group.h"

namespace tarn {

class ChunkSerializer final : public ChunkSink {
 public:
  static constexpr size_t kQueueCapacity = 64;

  // Starts the writer task over w, which must outlive Close (or the
  // destructor).
  explicit ChunkSerializer(ByteWriter& w);
  ChunkSerializer(const ChunkSerializer&) = delete;
  ChunkSerializer& operator=(const ChunkSerializer&) = delete;
  ~ChunkSerializer() override;

  // Hands c to the writer task. Raises the writer's failure, if it has
  // failed.
  void Put(const Chunk& c) override;
  // Put of each chunk in order; returns an empty BackpressureError (nothing
  // is ever refused).
  BackpressureError PutMany(const std::vector<Chunk>& chunks) override;
  // Ends the input and waits until the writer task has written every chunk
  // put before and ended. Raises the writer's failure, if it failed. Later
  // calls do nothing but raise that failure again.
  void Close() override;

 private:
  struct State {
    State() : ch(kQueueCapacity) {}
    Channel<Chunk> ch;
    WaitGroup running;
    Mutex mu;
    std::exception_ptr failure ABSL_GUARDED_BY(mu);
  };

  // The writer's failure, or null.
  std::exception_ptr Failure();
  // Closes the channel and waits for the writer task.
  void Finish();

  std::shared_ptr<State> state_;
  bool closed_ = false;
};

// A new serializer over w (NewSerializer of the stream format).
std::unique_ptr<ChunkSerializer> NewSerializer(ByteWriter& w);

}  // namespace tarn
