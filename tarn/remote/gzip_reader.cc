#include "tarn/remote/gzip_reader.h"

#include <zlib.h>

#include <algorithm>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"

namespace tarn {

namespace {

constexpr size_t kBufferBytes = 64 * 1024;
// 16 + the largest window: gzip framing only, no raw deflate or zlib.
constexpr int kGzipWindowBits = 16 + MAX_WBITS;

}  // namespace

struct GzipReader::State {
  z_stream z{};
  char in[kBufferBytes];
  bool at_end = false;       // the reader beneath has ended
  bool member_done = false;  // the last member ended; more bytes start a new one
};

GzipReader::GzipReader(ByteReader& in) : in_(in), s_(std::make_unique<State>()) {
  if (inflateInit2(&s_->z, kGzipWindowBits) != Z_OK)
    throw IoError("gzip: cannot start the decoder");
}

GzipReader::~GzipReader() { inflateEnd(&s_->z); }

size_t GzipReader::Read(char* buf, size_t n) {
  if (n == 0) return 0;
  z_stream& z = s_->z;
  for (;;) {
    if (z.avail_in == 0 && !s_->at_end) {
      size_t k = in_.Read(s_->in, sizeof s_->in);
      if (k == 0) {
        s_->at_end = true;
      } else {
        z.next_in = reinterpret_cast<Bytef*>(s_->in);
        z.avail_in = static_cast<uInt>(k);
      }
    }
    if (z.avail_in == 0 && s_->at_end) {
      if (s_->member_done) return 0;
      throw CorruptDataError("gzip: the stream ends inside a member");
    }
    if (s_->member_done) {
      // Bytes after a finished member start the next member.
      if (inflateReset(&z) != Z_OK) throw IoError("gzip: cannot restart the decoder");
      s_->member_done = false;
    }
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    int rc = inflate(&z, Z_NO_FLUSH);
    size_t got = static_cast<size_t>(reinterpret_cast<char*>(z.next_out) - buf);
    if (rc == Z_STREAM_END) {
      s_->member_done = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      throw CorruptDataError(
          absl::StrFormat("gzip: %s", z.msg != nullptr ? z.msg : "the stream is not gzip"));
    }
    if (got > 0) return got;
  }
}

}  // namespace tarn
