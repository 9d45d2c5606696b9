// The byte streams that chunk streams and hash lists are read from and
// written to: a ByteReader gives bytes in pieces until its end, a ByteWriter
// takes them. A network body, a file or a compressing stream is wrapped in
// one of these; MemoryByteReader and StringByteWriter work in memory.
//
// A stream is used by one thread at a time (it may be handed from one thread
// to another between calls). Failures of the stream beneath are raised as
// IoError; an ordinary end of input is not a failure.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarn {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Places up to n bytes at buf and returns their count. For n > 0 the
  // count is 0 only at the end of the stream, and stays 0 from then on; it
  // may be below n before the end. Raises the stream's failure.
  virtual size_t Read(char* buf, size_t n) = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes all of data, or raises the stream's failure (some of data may
  // then have been written).
  virtual void Write(std::string_view data) = 0;
};

// Reads from r until n bytes have arrived or r ends; returns the count
// (below n only at the end). Raises r's failure.
size_t ReadFull(ByteReader& r, char* buf, size_t n);

}  // namespace tarn
