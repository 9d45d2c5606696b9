/*
 * Turns framed input back into plain bytes on demand. Read hands out what is left of data_ and
 * calls NextFrame only once pos_ has reached its end. NextFrame checks a frame's type and length
 * before it makes room for the contents, so a false length cannot cause a large allocation. It
 * then decodes into data_ and compares the checksum.
 */
#include "tarn/remote/snappy_framed_reader.h"

#include <snappy.h>

#include <algorithm>
#include <cstring>

#include "absl/strings/str_format.h"
#include "tarn/base/coding.h"
#include "tarn/base/error.h"
#include "tarn/remote/crc32c.h"

namespace tarn {

namespace {

constexpr std::string_view kIdentifier("sNaPpY", 6);
constexpr size_t kMaxFrameData = 65536;
// A compressed frame may hold a little more than its data, and the 4
// checksum bytes; the format caps every frame at 2^24 - 1 bytes anyway.
const size_t kMaxCompressedFrame = 4 + snappy::MaxCompressedLength(kMaxFrameData);

// Reads exactly n bytes; false when the stream ends before the first of
// them. Raises a CorruptDataError naming `what` when it ends inside them.
bool ReadExactly(ByteReader& r, char* buf, size_t n, const char* what) {
  size_t got = ReadFull(r, buf, n);
  if (got == n) return true;
  // Left to the caller to judge: a stream may end before a frame header, but not where a header
  // has promised bytes.
  if (got == 0) return false;
  throw CorruptDataError(absl::StrFormat(
      "snappy framing: the stream ends inside a %s (%d of %d bytes)", what, got, n));
}

}  // namespace

bool SnappyFramedReader::NextFrame() {
  for (;;) {
    char header[4];
    if (!ReadExactly(in_, header, sizeof header, "frame header")) {
      // Even a stream without data must carry the identifier, so no bytes at all is an error.
      if (!seen_identifier_) throw CorruptDataError("snappy framing: empty stream, no identifier");
      return false;
    }
    const auto type = static_cast<uint8_t>(header[0]);
    // Header bytes 0A 01 00 after the type give 10 + 256 = 266. The casts to uint8_t keep a byte
    // of 0x80 or more from being sign-extended into the higher bits.
    const uint32_t length = static_cast<uint8_t>(header[1]) |
                            (static_cast<uint32_t>(static_cast<uint8_t>(header[2])) << 8) |
                            (static_cast<uint32_t>(static_cast<uint8_t>(header[3])) << 16);
    if (!seen_identifier_ && type != 0xFF) {
      throw CorruptDataError(
          absl::StrFormat("snappy framing: the stream starts with a frame of type %d, not the "
                          "stream identifier",
                          type));
    }
    // The lower bound covers the checksum: with fewer than 4 bytes, the subtraction for body_len
    // below would wrap around.
    if ((type == 0x00 || type == 0x01) && (length < 4 || length > kMaxCompressedFrame)) {
      throw CorruptDataError(absl::StrFormat("snappy framing: a data frame of %d bytes", length));
    }
    if (type >= 0x02 && type <= 0x7F) {
      throw CorruptDataError(
          absl::StrFormat("snappy framing: reserved unskippable frame of type %d", type));
    }
    if (type == 0xFF && length != kIdentifier.size()) {
      throw CorruptDataError("snappy framing: bad stream identifier");
    }
    if (type >= 0x80 && type <= 0xFE) {
      // Skippable: read it in pieces without keeping it.
      char skip[4096];
      uint32_t left = length;
      while (left > 0) {
        uint32_t k = std::min<uint32_t>(left, sizeof skip);
        // When the stream stops exactly between two pieces, ReadExactly returns false instead of
        // throwing, yet bytes are still owed.
        if (!ReadExactly(in_, skip, k, "skippable frame")) {
          throw CorruptDataError("snappy framing: stream ends inside a skippable frame");
        }
        left -= k;
      }
      continue;
    }
    frame_.resize(length);
    if (length > 0 && !ReadExactly(in_, frame_.data(), length, "frame")) {
      throw CorruptDataError("snappy framing: stream ends after a frame header");
    }
    if (type == 0xFF) {
      if (frame_ != kIdentifier) throw CorruptDataError("snappy framing: bad stream identifier");
      seen_identifier_ = true;
      continue;
    }
    const uint32_t want_crc = DecodeFixed32(frame_.data());
    const char* body = frame_.data() + 4;
    const size_t body_len = frame_.size() - 4;
    if (type == 0x00) {
      size_t n = 0;
      // The length n is only what the compressed data claims, so it is bounded before data_ is
      // resized to it.
      if (!snappy::GetUncompressedLength(body, body_len, &n) || n > kMaxFrameData) {
        throw CorruptDataError("snappy framing: a compressed frame that is not valid Snappy");
      }
      data_.resize(n);
      if (!snappy::RawUncompress(body, body_len, data_.data())) {
        throw CorruptDataError("snappy framing: a compressed frame that does not decompress");
      }
    } else {
      // The earlier length check allows for compression overhead, so plain data needs this tighter
      // limit of its own.
      if (body_len > kMaxFrameData) {
        throw CorruptDataError("snappy framing: an uncompressed frame of more than 65536 bytes");
      }
      data_.assign(body, body_len);
    }
    if (MaskCrc32c(Crc32c(data_.data(), data_.size())) != want_crc) {
      throw CorruptDataError("snappy framing: checksum mismatch");
    }
    pos_ = 0;
    // An empty data frame is valid, but returning it would make Read give 0, which means the end
    // of the stream.
    if (!data_.empty()) return true;
  }
}

size_t SnappyFramedReader::Read(char* buf, size_t n) {
  if (n == 0) return 0;
  if (pos_ == data_.size() && !NextFrame()) return 0;
  // Never crosses a frame: with 100 bytes left, a request for 4096 gets 100.
  const size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

}  // namespace tarn
