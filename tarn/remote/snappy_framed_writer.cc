/*
 * Cuts written bytes into full frames and passes each on in a single write, the first with the
 * identifier in front. Write keeps an incomplete frame in pending_, so the tail reaches out_ only
 * through Close.
 */
#include "tarn/remote/snappy_framed_writer.h"

#include <snappy.h>

#include <algorithm>

#include "tarn/base/coding.h"
#include "tarn/remote/crc32c.h"

namespace tarn {

namespace {

void AppendHeader(std::string* out, uint8_t type, size_t length) {
  out->push_back(static_cast<char>(type));
  out->push_back(static_cast<char>(length & 0xFF));
  out->push_back(static_cast<char>((length >> 8) & 0xFF));
  out->push_back(static_cast<char>((length >> 16) & 0xFF));
}

}  // namespace

void SnappyFramedWriter::EmitFrame(const char* p, size_t n) {
  std::string frame;
  if (!wrote_identifier_) {
    AppendHeader(&frame, 0xFF, 6);
    frame.append("sNaPpY", 6);
    wrote_identifier_ = true;
  }
  if (n > 0) {
    char crc[4];
    EncodeFixed32(crc, MaskCrc32c(Crc32c(p, n)));
    compressed_.resize(snappy::MaxCompressedLength(n));
    size_t clen = 0;
    snappy::RawCompress(p, n, compressed_.data(), &clen);
    // Data that does not shrink goes out as it is, even when the sizes are equal.
    if (clen < n) {
      AppendHeader(&frame, 0x00, 4 + clen);
      frame.append(crc, 4);
      frame.append(compressed_.data(), clen);
    } else {
      AppendHeader(&frame, 0x01, 4 + n);
      frame.append(crc, 4);
      frame.append(p, n);
    }
  }
  out_.Write(frame);
}

void SnappyFramedWriter::Write(std::string_view data) {
  const char* p = data.data();
  size_t n = data.size();
  while (n > 0) {
    // Full blocks skip the copy, but only while pending_ is empty, or they would overtake older
    // bytes.
    if (pending_.empty() && n >= kMaxFrameData) {
      EmitFrame(p, kMaxFrameData);
      p += kMaxFrameData;
      n -= kMaxFrameData;
      continue;
    }
    // With 60000 bytes pending, a write of 10000 adds 5536 to complete the frame and leaves 4464
    // for the next.
    const size_t k = std::min(n, kMaxFrameData - pending_.size());
    pending_.append(p, k);
    p += k;
    n -= k;
    if (pending_.size() == kMaxFrameData) {
      EmitFrame(pending_.data(), pending_.size());
      pending_.clear();
    }
  }
}

void SnappyFramedWriter::Close() {
  if (closed_) return;
  closed_ = true;
  if (!pending_.empty() || !wrote_identifier_) EmitFrame(pending_.data(), pending_.size());
  pending_.clear();
}

}  // namespace tarn
