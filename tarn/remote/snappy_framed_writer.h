// SnappyFramedWriter: encodes what is written to it in the Snappy framing
// format (snappy_framed_reader.h) into the writer beneath: the stream
// identifier, then frames of at most 65 536 bytes each, compressed unless
// compression would not make the frame smaller. Bytes are buffered up to
// one frame; Close writes the last frame. Belongs to one thread.
#pragma once

#include <cstddef>
#include <string>

#include "tarn/chunks/byte_stream.h"

namespace tarn {

class SnappyFramedWriter final : public ByteWriter {
 public:
  // The most uncompressed bytes one frame holds.
  static constexpr size_t kMaxFrameData = 65536;

  // REQUIRES: out outlives the writer.
  explicit SnappyFramedWriter(ByteWriter& out) : out_(out) {}

  void Write(std::string_view data) override;
  // Writes what is buffered (the identifier at least); later calls do
  // nothing, and later writes are not allowed. Does not close out.
  void Close();

 private:
  void EmitFrame(const char* p, size_t n);

  ByteWriter& out_;
  bool wrote_identifier_ = false;
  bool closed_ = false;
  std::string pending_;
  std::string compressed_;
};

}  // namespace tarn
