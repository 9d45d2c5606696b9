// SnappyFramedReader: the bytes of a stream in the Snappy framing format,
// decoded as they are read from the reader beneath. Frames (docs/remote.md):
//
//   type u8 | length u24 little-endian | length bytes of frame data
//   ff: stream identifier, data "sNaPpY" (must come first; may repeat)
//   00: compressed data:   masked CRC-32C u32 LE of the uncompressed bytes,
//                          then the Snappy-compressed bytes
//   01: uncompressed data: masked CRC-32C u32 LE, then the bytes
//   02..7f: reserved, unskippable (an error); 80..fe: skippable (padding)
//
// Each frame holds at most 65 536 uncompressed bytes, and the reader holds
// one frame at a time, so memory stays bounded. Belongs to one thread.
#pragma once

#include <cstddef>
#include <string>

#include "tarn/chunks/byte_stream.h"

namespace tarn {

class SnappyFramedReader final : public ByteReader {
 public:
  // REQUIRES: in outlives the reader.
  explicit SnappyFramedReader(ByteReader& in) : in_(in) {}

  // Raises a CorruptDataError for a stream that does not start with the
  // identifier, a frame cut short, an unskippable reserved frame, data that
  // does not decompress, a frame larger than the format allows or a
  // checksum that does not match.
  size_t Read(char* buf, size_t n) override;

 private:
  // Reads frames until one holds data; false at the clean end of the stream.
  bool NextFrame();

  ByteReader& in_;
  bool seen_identifier_ = false;
  std::string frame_;  // the frame data as read
  std::string data_;   // the current frame's uncompressed bytes
  size_t pos_ = 0;     // bytes of data_ handed out
};

}  // namespace tarn
