// ByteReader and ByteWriter: the byte streams of the remote service. A
// request or response body is read or written through them piece by piece
// as it crosses the network, and the codecs of the service (gzip, the
// Snappy framing) are readers over readers and writers over writers, so no
// body is ever held whole.
//
// A stream belongs to one thread at a time. Failures of the transport or of
// a codec raise (IoError for the transport, CorruptDataError for bytes a
// codec cannot decode).
#pragma once

#include <cstddef>
#include <string_view>

namespace tarn {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Places up to n bytes at buf and returns their count; 0 only at the end
  // of the stream (n > 0). Raises the stream's failure.
  virtual size_t Read(char* buf, size_t n) = 0;

  // Reads exactly n bytes. Returns false when the stream ends before the
  // first of them; raises a CorruptDataError naming `what` when it ends
  // after some but not all of them.
  bool ReadFull(char* buf, size_t n, const char* what);
  // Reads and drops everything up to the end.
  void Drain();
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes all n bytes. Raises the stream's failure.
  virtual void Write(const char* p, size_t n) = 0;
  void Write(std::string_view s) { Write(s.data(), s.size()); }
  // Finishes the stream (a codec writes its trailer). The default does
  // nothing. Later writes are not allowed.
  virtual void Close() {}
};

}  // namespace tarn
