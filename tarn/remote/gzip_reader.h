// GzipReader: the bytes of a gzip stream (RFC 1952), decoded as they are
// read from the reader beneath. Members written one after another decode as
// one stream. Memory stays bounded whatever the stream expands to: each Read
// inflates at most what fits in the caller's buffer. Belongs to one thread.
#pragma once

#include <cstddef>
#include <memory>

#include "tarn/chunks/byte_stream.h"

namespace tarn {

class GzipReader final : public ByteReader {
 public:
  // REQUIRES: in outlives the reader.
  explicit GzipReader(ByteReader& in);
  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Raises a CorruptDataError for bytes that are not gzip, a stream cut
  // inside a member, or a member whose checksum does not match.
  size_t Read(char* buf, size_t n) override;

 private:
  struct State;
  ByteReader& in_;
  std::unique_ptr<State> s_;
};

}  // namespace tarn
