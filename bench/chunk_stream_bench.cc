// The chunk stream over 32 MiB of chunks of 1 to 4 KiB (the sizes of the
// blob's leaves), in memory:
//
//   BM_ChunkStreamSerialize     ChunkSerializer, its writer task copying
//                               each record into one reused buffer
//   BM_ChunkStreamDeserialize   ChunkStreamDecoder, its task reading and
//                               hashing each record while the caller takes
//                               the chunks
//   BM_ChunkStreamReadRecords   DeserializeChunk on the caller's thread
//
// Bytes are those of the stream (data and the 24-byte record headers).
// Run: tarn_bench --benchmark_filter=BM_ChunkStream
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/chunks/chunk_serializer.h"
#include "tarn/chunks/chunk_stream.h"
#include "tarn/chunks/chunk_stream_decoder.h"
#include "tarn/chunks/memory_byte_reader.h"
#include "tools/valuebench/blob_bytes.h"

namespace {

using namespace tarn;

constexpr uint64_t kDataBytes = 32 << 20;

struct Stream {
  Stream() {
    const std::vector<uint8_t> bytes = valuebench::MakeBlobBytes(kDataBytes);
    uint64_t x = 88172645463325252u;
    for (size_t at = 0; at < bytes.size();) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      const size_t n = std::min<size_t>(1024 + x % 3072, bytes.size() - at);
      chunks.push_back(NewChunk(std::string(reinterpret_cast<const char*>(bytes.data()) + at, n)));
      at += n;
    }
    stream_bytes = kDataBytes + chunks.size() * kChunkRecordHeaderSize;
    for (const Chunk& c : chunks) {
      char header[kChunkRecordHeaderSize];
      std::memcpy(header, c.Hash().data(), kDigestSize);
      const uint32_t n = static_cast<uint32_t>(c.Data().size());
      for (int i = 0; i < 4; ++i) header[kDigestSize + i] = static_cast<char>(n >> (24 - 8 * i));
      serialized.append(header, sizeof header);
      serialized.append(c.Data());
    }
  }
  std::vector<Chunk> chunks;
  uint64_t stream_bytes = 0;
  std::string serialized;
};

Stream& TheStream() {
  static Stream* s = new Stream;
  return *s;
}

// Copies what it is given into a buffer set aside once.
class BufferWriter final : public ByteWriter {
 public:
  explicit BufferWriter(size_t capacity) : buf_(capacity, '\0') {}
  void Write(std::string_view data) override {
    std::memcpy(buf_.data() + n_, data.data(), data.size());
    n_ += data.size();
  }
  void Reset() { n_ = 0; }
  std::string_view Bytes() const { return std::string_view(buf_.data(), n_); }

 private:
  std::string buf_;
  size_t n_ = 0;
};

void BM_ChunkStreamSerialize(benchmark::State& state) {
  Stream& s = TheStream();
  BufferWriter w(s.stream_bytes);
  for (auto _ : state) {
    w.Reset();
    ChunkSerializer serializer(w);
    for (const Chunk& c : s.chunks) serializer.Put(c);
    serializer.Close();
  }
  if (w.Bytes() != s.serialized) state.SkipWithError("the stream differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.stream_bytes));
  state.counters["chunks"] = static_cast<double>(s.chunks.size());
}
BENCHMARK(BM_ChunkStreamSerialize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChunkStreamDeserialize(benchmark::State& state) {
  Stream& s = TheStream();
  for (auto _ : state) {
    MemoryByteReader r(std::string_view(s.serialized));
    ChunkStreamDecoder decoder(r, ChunkSerializer::kQueueCapacity);
    size_t n = 0;
    while (std::optional<Chunk> c = decoder.Next()) n++;
    if (n != s.chunks.size()) state.SkipWithError("chunks lost");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.stream_bytes));
}
BENCHMARK(BM_ChunkStreamDeserialize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChunkStreamReadRecords(benchmark::State& state) {
  Stream& s = TheStream();
  for (auto _ : state) {
    MemoryByteReader r(std::string_view(s.serialized));
    size_t n = 0;
    while (std::optional<Chunk> c = DeserializeChunk(r)) n++;
    if (n != s.chunks.size()) state.SkipWithError("chunks lost");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.stream_bytes));
}
BENCHMARK(BM_ChunkStreamReadRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
