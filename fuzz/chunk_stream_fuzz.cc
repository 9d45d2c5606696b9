// libFuzzer target of the chunk stream reader and the hash-list reader. The
// first byte picks the reader and the size of the pieces the bytes arrive
// in (a network's short reads); the rest is the stream:
//
//   bit 0..1  0, 1: DeserializeChunk until the end; 2: the decoding task
//             (ChunkStreamDecoder); 3: hash lists until the end
//   bit 2..7  pieces of that many bytes, 0 meaning all that is asked for
//
// Any input either reads through or raises a CorruptDataError, the one
// failure bad bytes may cause. Any other exception, a chunk that does not
// hash to its name, a record that does not write back to the bytes it was
// read from, a crash, hang or sanitizer report is a bug: the harness traps,
// and libFuzzer keeps the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/chunks/chunk_stream.h"
#include "tarn/chunks/chunk_stream_decoder.h"
#include "tarn/chunks/hash_list.h"
#include "tarn/chunks/string_byte_writer.h"

namespace {

using namespace tarn;

class PieceReader final : public ByteReader {
 public:
  PieceReader(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  size_t Read(char* buf, size_t n) override {
    size_t k = std::min(n, bytes_.size() - pos_);
    if (piece_ > 0) k = std::min(k, piece_);
    std::memcpy(buf, bytes_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  size_t pos() const { return pos_; }

 private:
  std::string_view bytes_;
  size_t piece_;
  size_t pos_ = 0;
};

// A chunk read from the stream must be named by its bytes' hash and write
// back as the very record it was read from.
void CheckChunk(const Chunk& c, std::string_view record) {
  if (Hash::FromData(c.Data()) != c.Hash()) __builtin_trap();
  StringByteWriter w;
  Serialize(c, w);
  if (w.Bytes() != record) __builtin_trap();
}

void ReadChunks(std::string_view stream, size_t piece) {
  PieceReader r(stream, piece);
  size_t at = 0;
  while (std::optional<Chunk> c = DeserializeChunk(r)) {
    CheckChunk(*c, stream.substr(at, r.pos() - at));
    at = r.pos();
  }
  // The clean end comes only at the end of the bytes.
  if (at != stream.size()) __builtin_trap();
}

void DecodeChunks(std::string_view stream, size_t piece) {
  PieceReader r(stream, piece);
  ChunkStreamDecoder decoder(r, 4);
  uint64_t bytes = 0;
  while (std::optional<Chunk> c = decoder.Next()) {
    if (Hash::FromData(c->Data()) != c->Hash()) __builtin_trap();
    bytes += kChunkRecordHeaderSize + c->Data().size();
  }
  if (bytes != stream.size()) __builtin_trap();
}

void ReadHashLists(std::string_view bytes, size_t piece) {
  PieceReader r(bytes, piece);
  while (r.pos() < bytes.size()) {
    const size_t at = r.pos();
    std::vector<Hash> hashes = DeserializeHashes(r);
    StringByteWriter w;
    SerializeHashes(w, hashes);
    if (w.Bytes() != bytes.substr(at, r.pos() - at)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t piece = data[0] >> 2;
  try {
    switch (data[0] & 3) {
      case 0:
      case 1:
        ReadChunks(bytes, piece);
        break;
      case 2:
        DecodeChunks(bytes, piece);
        break;
      case 3:
        ReadHashLists(bytes, piece);
        break;
    }
  } catch (const CorruptDataError&) {
  } catch (...) {
    __builtin_trap();
  }
  return 0;
}
