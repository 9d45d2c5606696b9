/*
 * Feeds input to zlib and drains its output through one fixed buffer into the writer beneath.
 * Write and Close both set the input and leave the looping to Pump. Close has to be called before
 * destruction, since the destructor only frees zlib's state and writes nothing.
 */
#include "tarn/remote/gzip_writer.h"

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

struct GzipWriter::State {
  z_stream z{};
  char out[kBufferBytes];
};

GzipWriter::GzipWriter(ByteWriter& out) : out_(out), s_(std::make_unique<State>()) {
  // The fastest level: the body is compressed on the fly as it is sent.
  if (deflateInit2(&s_->z, Z_BEST_SPEED, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw IoError("gzip: cannot start the encoder");
  }
}

GzipWriter::~GzipWriter() { deflateEnd(&s_->z); }

void GzipWriter::Pump(int flush) {
  z_stream& z = s_->z;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(s_->out);
    z.avail_out = sizeof s_->out;
    int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) throw IoError("gzip: encoder failed");
    size_t k = sizeof s_->out - z.avail_out;
    if (k > 0) out_.Write(std::string_view(s_->out, k));
    // A full buffer may mean that more output is pending, so the loop goes round again; if nothing
    // was left, deflate answers Z_BUF_ERROR, which is harmless here. Finishing lasts until
    // Z_STREAM_END, when the trailer is out.
    if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_out != 0) return;
  }
}

void GzipWriter::Write(std::string_view data) {
  const char* p = data.data();
  size_t n = data.size();
  z_stream& z = s_->z;
  while (n > 0) {
    const size_t piece = std::min<size_t>(n, 1u << 30);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
    z.avail_in = static_cast<uInt>(piece);
    Pump(Z_NO_FLUSH);
    p += piece;
    n -= piece;
  }
}

void GzipWriter::Close() {
  if (closed_) return;
  closed_ = true;
  s_->z.next_in = nullptr;
  s_->z.avail_in = 0;
  Pump(Z_FINISH);
}

}  // namespace tarn
