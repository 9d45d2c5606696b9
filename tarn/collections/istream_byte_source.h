// IstreamByteSource: the ByteSource over an std::istream. Used by one thread
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>

#include "tarn/collections/byte_source.h"

namespace tarn {

// Reads an std::istream, which must outlive the source. The end of the
// stream is the end; a stream whose read fails otherwise (bad or fail state
// without end of file) raises the IoError "byte stream: read failed".
class IstreamByteSource final : public ByteSource {
 public:
  explicit IstreamByteSource(std::istream& in) : in_(in) {}
  IstreamByteSource(const IstreamByteSource&) = delete;
  IstreamByteSource& operator=(const IstreamByteSource&) = delete;

  ReadResult Read(uint8_t* buf, size_t n) override;

 private:
  std::istream& in_;
};

}  // namespace tarn
