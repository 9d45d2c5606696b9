// ByteSource: a stream of bytes read in pieces, the input of blob
// construction. MemoryByteSource (memory_byte_source.h) reads an array in
// memory; IstreamByteSource (istream_byte_source.h) an std::istream.
//
// A source is used by one thread at a time. Read fills part of a buffer and
// says whether the stream has ended after those bytes; a stream that fails
// raises (an IoError). A Read may return fewer bytes than asked, and a count
// above zero together with the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarn {

struct ReadResult {
  size_t n = 0;      // bytes placed in the buffer
  bool end = false;  // no bytes follow these
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Places up to n bytes at buf and returns their count, and whether the
  // stream has no more bytes after them. Raises the stream's failure.
  virtual ReadResult Read(uint8_t* buf, size_t n) = 0;

  // For a source whose unread bytes all lie in memory that stays valid and
  // unchanged while the source lives: those bytes, which then count as
  // read (every later Read returns end of data). Otherwise std::nullopt,
  // and nothing is read. Lets a reader that would copy the stream out use
  // it in place. The default is std::nullopt.
  virtual std::optional<std::span<const uint8_t>> TakeRemaining() { return std::nullopt; }
};

}  // namespace tarn
