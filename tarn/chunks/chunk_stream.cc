#include "tarn/chunks/chunk_stream.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/chunks/internal/big_endian.h"
#include "tarn/hash/hash.h"

namespace tarn {

namespace {

// Data is read and hashed in pieces of this size, each hashed while it is
// still in the processor's cache.
constexpr size_t kPiece = 64 << 10;
// A record's data buffer starts at most this large and doubles as the bytes
// arrive, so a length field that lies costs no more memory than the bytes
// that came.
constexpr size_t kMaxUpfront = 1 << 20;

bool Stopped(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_acquire);
}

[[noreturn]] void RaiseMismatch(const Hash& named, const Hash& computed) {
  throw CorruptDataError(
      absl::StrFormat("chunk stream: the data of a record does not match its hash: %s != %s",
                      named.ToString(), computed.ToString()));
}

// One record; nothing at the clean end of r, or when stop became true.
// Unless check, the chunk is named by the hash its record names, unchecked.
std::optional<Chunk> ReadRecord(ByteReader& r, const std::atomic<bool>* stop, bool check) {
  char header[kChunkRecordHeaderSize];
  size_t got = ReadFull(r, header, kDigestSize);
  if (got == 0) return std::nullopt;
  if (got < kDigestSize) {
    throw CorruptDataError(absl::StrFormat(
        "chunk stream: the stream ends inside a record's hash (%d of %d bytes)", got, kDigestSize));
  }
  const Hash named = Hash::FromDigest(reinterpret_cast<const uint8_t*>(header));
  got = ReadFull(r, header + kDigestSize, 4);
  if (got < 4) {
    throw CorruptDataError(absl::StrFormat(
        "chunk stream: the record of chunk %s ends inside its length (%d of 4 bytes)",
        named.ToString(), got));
  }
  const uint32_t length = internal::DecodeBigEndian32(header + kDigestSize);

  std::string data;
  data.resize(std::min<size_t>(length, kMaxUpfront));
  Hasher hasher;
  size_t have = 0;
  while (have < length) {
    if (Stopped(stop)) return std::nullopt;
    if (have == data.size()) data.resize(std::min<size_t>(length, 2 * data.size()));
    const size_t k = r.Read(data.data() + have, std::min(data.size() - have, kPiece));
    if (k == 0) {
      throw CorruptDataError(absl::StrFormat(
          "chunk stream: the record of chunk %s ends inside its data (%d of %d bytes)",
          named.ToString(), have, length));
    }
    if (check) hasher.Update(data.data() + have, k);
    have += k;
  }
  if (check) {
    if (const Hash computed = hasher.Final(); computed != named) RaiseMismatch(named, computed);
  }
  return Chunk(named, std::make_shared<const std::string>(std::move(data)));
}

}  // namespace

void Serialize(const Chunk& c, ByteWriter& w) {
  const std::string_view data = c.Data();
  if (data.size() > std::numeric_limits<uint32_t>::max()) {
    throw InvalidArgumentError(
        absl::StrFormat("chunk %s has %d bytes; a chunk stream carries chunks below 2^32 bytes",
                        c.Hash().ToString(), data.size()));
  }
  char header[kChunkRecordHeaderSize];
  std::copy_n(reinterpret_cast<const char*>(c.Hash().data()), kDigestSize, header);
  internal::EncodeBigEndian32(header + kDigestSize, static_cast<uint32_t>(data.size()));
  w.Write(std::string_view(header, sizeof header));
  if (!data.empty()) w.Write(data);
}

std::optional<Chunk> DeserializeChunk(ByteReader& r) { return ReadRecord(r, nullptr, true); }

void CheckRecordHash(const Chunk& c) {
  if (const Hash computed = Hash::FromData(c.Data()); computed != c.Hash()) {
    RaiseMismatch(c.Hash(), computed);
  }
}

namespace {

// A run is handed over once it holds this many bytes, whatever its count:
// what a consumer may have waiting stays bounded by bytes, not only chunks.
constexpr size_t kMaxRunBytes = 256 << 10;

// Reads records into runs of up to run_chunks chunks (or kMaxRunBytes) and
// sends each full
// run (made into an item by make_item), the last one short, then the
// failure with the chunks before it; then closes out.
template <class Item, class MakeItem>
void SendRuns(ByteReader& r, Channel<Item>& out, size_t run_chunks, const std::atomic<bool>* stop,
              bool check_hashes, MakeItem make_item) {
  std::vector<Chunk> run;
  size_t run_bytes = 0;
  std::exception_ptr failure;
  try {
    while (!Stopped(stop)) {
      std::optional<Chunk> c = ReadRecord(r, stop, check_hashes);
      if (!c) break;
      run_bytes += c->Data().size();
      run.push_back(std::move(*c));
      if (run.size() >= run_chunks || run_bytes >= kMaxRunBytes) {
        out.Send(make_item(std::move(run), nullptr));
        run.clear();
        run_bytes = 0;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    if (!run.empty() && !failure && !Stopped(stop)) out.Send(make_item(std::move(run), nullptr));
    if (failure) out.Send(make_item(std::move(run), failure));
  } catch (...) {
    // Only a failure to allocate the item: the close below still ends the
    // stream for the consumer.
  }
  out.Close();
}

}  // namespace

void DeserializeToChan(ByteReader& r, Channel<ChunkStreamItem>& out, const std::atomic<bool>* stop,
                       bool check_hashes) {
  // Runs of one chunk; a failure comes as an item of its own, after them.
  SendRuns(r, out, 1, stop, check_hashes,
           [](std::vector<Chunk> run, std::exception_ptr failure) {
             return ChunkStreamItem{run.empty() ? Chunk() : std::move(run.front()),
                                    std::move(failure)};
           });
}

void DeserializeRunsToChan(ByteReader& r, Channel<ChunkStreamRun>& out, size_t run_chunks,
                           const std::atomic<bool>* stop, bool check_hashes) {
  SendRuns(r, out, std::max<size_t>(run_chunks, 1), stop, check_hashes,
           [](std::vector<Chunk> run, std::exception_ptr failure) {
             return ChunkStreamRun{std::move(run), std::move(failure)};
           });
}

}  // namespace tarn
