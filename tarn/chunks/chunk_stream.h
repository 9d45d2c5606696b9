// The chunk stream: many chunks as one byte stream, each a record of
//
//   hash    20 bytes, the chunk's SHA-1 digest
//   length   4 bytes, the count of data bytes, unsigned, big-endian
//   data    `length` bytes, the chunk's bytes
//
// written back to back, with nothing before the first record and nothing
// after the last (docs/chunk-stream.md). A chunk of no bytes is a record of
// 24 bytes; a chunk must have fewer than 2^32 bytes.
//
// Serialize and DeserializeChunk work on the caller's thread and take no
// lock. DeserializeToChan is meant to run on a task of its own, producing
// into a channel that another thread drains (ChunkStreamDecoder,
// chunk_stream_decoder.h, runs it so); ChunkSerializer
// (chunk_serializer.h) writes records on a task of its own.
//
// Bad input is a CorruptDataError that names the chunk when its hash has
// been read: a stream that ends inside a record (in its hash, its length or
// its data), and a record whose data does not hash to its hash, whose
// message holds "<hash read> != <hash computed>". Nothing is read past the
// record that fails, and a length field is never trusted for more memory
// than the bytes that actually arrive.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "tarn/chunks/byte_stream.h"
#include "tarn/chunks/chunk.h"
#include "tarn/util/sync/channel.h"

namespace tarn {

// The bytes of a record in front of its data: the hash, then the length.
inline constexpr size_t kChunkRecordHeaderSize = 24;

// Writes the record of c to w. Raises an InvalidArgumentError naming the
// chunk when it has 2^32 bytes or more (nothing is written), and w's
// failure.
void Serialize(const Chunk& c, ByteWriter& w);

// Reads one record from r. Returns nothing when r ends before the first
// byte of the record (the clean end of the stream). Raises the
// CorruptDataError of a bad record and r's failure.
std::optional<Chunk> DeserializeChunk(ByteReader& r);

// What DeserializeToChan sends: a chunk, or, as the last item of a stream
// that failed, the failure (chunk is then empty and failure set).
struct ChunkStreamItem {
  Chunk chunk;
  std::exception_ptr failure;
};

// Reads records from r and sends each chunk on out, in stream order; then
// closes out. Never raises: a failure (a bad record, r's own failure) is
// sent as the last item before the close. When stop is given and becomes
// true, reading ends early at the next record or the next piece of a
// record's data, and out is closed without a failure item. Closes out
// exactly once. REQUIRES: nothing else sends on or closes out.
//
// Unless check_hashes, chunks are sent under the hash their records name,
// unchecked (so not yet chunks in the full sense), and the consumer must
// CheckRecordHash each before anything else sees it: the hashing then runs
// on the consumer's thread, beside the reading.
void DeserializeToChan(ByteReader& r, Channel<ChunkStreamItem>& out,
                       const std::atomic<bool>* stop = nullptr, bool check_hashes = true);

// What DeserializeRunsToChan sends: a run of chunks in stream order and, on
// the last item of a stream that failed, the failure that came after them.
struct ChunkStreamRun {
  std::vector<Chunk> chunks;
  std::exception_ptr failure;
};

// DeserializeToChan, but the chunks go in runs of run_chunks (at least 1)
// or of 256 KiB of chunk bytes, whichever is reached first, the last run
// short: one hand-over between the threads per run rather than per chunk.
void DeserializeRunsToChan(ByteReader& r, Channel<ChunkStreamRun>& out, size_t run_chunks,
                           const std::atomic<bool>* stop = nullptr, bool check_hashes = true);

// Raises the CorruptDataError "<hash named> != <hash computed>" of a record
// when c's bytes do not hash to c.Hash().
void CheckRecordHash(const Chunk& c);

}  // namespace tarn
