// ChunkStreamDecoder: decodes a chunk stream (chunk_stream.h) on a task of
// its own while the owner takes the chunks, in stream order, with Next.
// Decoding runs at most a fixed number of chunks ahead of the owner; the
// chunks are handed over in runs, a quarter of that number each, so the two
// threads meet once per run rather than once per chunk.
//
// The task reads the records; Next checks each chunk's hash on the owner's
// thread, so reading and hashing run side by side. A failure (a bad
// record, the reader's own failure) is raised by Next at the point of the
// stream where it happened, on the owner's thread, with its kind kept: no
// chunk after a bad record is ever returned, though the task may have read
// up to `capacity` records beyond it. Stop ends the task early, before the
// reader is drained: when it returns the task no longer touches the reader,
// so the owner may read or close the reader itself.
//
// One owner thread calls Next and Stop; the decoding task is the only other
// user of the reader. The destructor stops the task. Not copyable.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "tarn/chunks/byte_stream.h"
#include "tarn/chunks/chunk.h"
#include "tarn/chunks/chunk_stream.h"
#include "tarn/util/sync/channel.h"
#include "tarn/util/sync/wait_group.h"

namespace tarn {

class ChunkStreamDecoder {
 public:
  // Starts decoding r, which must outlive Stop (or the destructor), at most
  // `capacity` chunks ahead of Next (0: each chunk is handed over).
  ChunkStreamDecoder(ByteReader& r, size_t capacity);
  ChunkStreamDecoder(const ChunkStreamDecoder&) = delete;
  ChunkStreamDecoder& operator=(const ChunkStreamDecoder&) = delete;
  ~ChunkStreamDecoder();

  // The next chunk of the stream, waiting for it; nothing at the clean end
  // of the stream and after Stop. Raises the failure that ended decoding
  // once the chunks before it have been taken, and again on every later
  // call (after Stop too).
  std::optional<Chunk> Next();

  // Ends decoding and waits until the task has ended. A Read of the reader
  // in progress is waited for; chunks not taken are dropped. Idempotent.
  void Stop();

 private:
  // Shared with the task, which may outlive the decoder by its last steps.
  struct State {
    State(size_t run_chunks, size_t runs) : run(run_chunks), ch(runs) {}
    const size_t run;  // chunks a run
    Channel<ChunkStreamRun> ch;
    std::atomic<bool> stop{false};
    WaitGroup running;
  };

  std::shared_ptr<State> state_;
  // The run being handed out, from position next_.
  std::vector<Chunk> run_;
  size_t next_ = 0;
  std::exception_ptr failure_;       // raised once run_ is used up
  std::exception_ptr raised_;        // raised by every call from then on
  bool ended_ = false;
};

}  // namespace tarn
