#include "tarn/chunks/chunk_stream.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>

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

void DeserializeToChan(ByteReader& r, Channel<ChunkStreamItem>& out, const std::atomic<bool>* stop,
                       bool check_hashes) {
  std::exception_ptr failure;
  try {
    while (!Stopped(stop)) {
      std::optional<Chunk> c = ReadRecord(r, stop, check_hashes);
      if (!c) break;
      out.Send(ChunkStreamItem{std::move(*c), nullptr});
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      out.Send(ChunkStreamItem{Chunk(), failure});
    } catch (...) {
      // Only a failure to allocate the item: the close below still ends
      // the stream for the consumer.
    }
  }
  out.Close();
}

}  // namespace tarn
