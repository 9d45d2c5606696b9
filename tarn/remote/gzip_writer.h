// GzipWriter: gzip-encodes (RFC 1952) what is written to it into the writer
// beneath, as it comes, in pieces of at most 64 KiB. Close writes the
// trailer. Belongs to one thread.
#pragma once

#include <cstddef>
#include <memory>

#include "tarn/chunks/byte_stream.h"

namespace tarn {

class GzipWriter final : public ByteWriter {
 public:
  // REQUIRES: out outlives the writer.
  explicit GzipWriter(ByteWriter& out);
  ~GzipWriter() override;
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  void Write(std::string_view data) override;
  // Finishes the stream (the trailer); later calls do nothing, and later
  // writes are not allowed. Does not close out.
  void Close();

 private:
  struct State;
  void Pump(int flush);
  ByteWriter& out_;
  std::unique_ptr<State> s_;
  bool closed_ = false;
};

}  // namespace tarn
