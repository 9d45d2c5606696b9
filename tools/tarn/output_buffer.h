// OutputBuffer: text gathered for a stream and written out in pieces of
// about 64 KiB, so that printing a large value holds only one piece; with
// no stream it keeps everything (for tests). One thread.
#pragma once

#include <cstdio>
#include <string>

#include "tarn/base/error.h"

namespace tarn::cli {

class OutputBuffer {
 public:
  // out may be null: nothing is written and Take returns the whole text.
  explicit OutputBuffer(std::FILE* out) : out_(out) {}
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  std::string& Text() { return text_; }
  void Append(const std::string& s) { text_ += s; }
  // Writes the text out once it has grown past a piece.
  void MaybeFlush() {
    if (text_.size() > kPiece) Flush();
  }
  // Raises an IoError when the stream fails.
  void Flush() {
    if (out_ == nullptr || text_.empty()) return;
    if (std::fwrite(text_.data(), 1, text_.size(), out_) != text_.size()) {
      throw IoError("cannot write to standard output");
    }
    text_.clear();
  }
  std::string Take() { return std::move(text_); }

 private:
  static constexpr size_t kPiece = 64 << 10;
  std::FILE* out_;
  std::string text_;
};

}  // namespace tarn::cli
