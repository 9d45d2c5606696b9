#include "tarn/collections/istream_byte_source.h"

#include <algorithm>
#include <limits>

#include "tarn/base/error.h"

namespace tarn {

ReadResult IstreamByteSource::Read(uint8_t* buf, size_t n) {
  size_t got = 0;
  if (n > 0 && in_.good()) {
    // istream::read takes a signed count.
    const auto want = static_cast<std::streamsize>(
        std::min<size_t>(n, static_cast<size_t>(std::numeric_limits<std::streamsize>::max())));
    in_.read(reinterpret_cast<char*>(buf), want);
    got = static_cast<size_t>(std::max<std::streamsize>(in_.gcount(), 0));
  }
  // A short read at the end of the stream sets both eof and fail: eof wins.
  if (in_.bad()) throw IoError("byte stream: read failed");
  if (in_.eof()) return {got, true};
  if (in_.fail()) throw IoError("byte stream: read failed");
  return {got, false};
}

}  // namespace tarn
