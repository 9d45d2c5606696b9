// A profile's output file: created (or truncated) at open with mode 0666 as
// the process's file-creation mask allows, written through a buffered
// std::ostream, closed once. Write and close errors are dropped: a profile
// that cannot be written in full is still better than a failed run. One
// thread at a time.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

namespace tarn {

class OutputFile {
 public:
  // Creates the file at path. Raises an IoError "open <path>: <reason>" when
  // the file cannot be created.
  static std::unique_ptr<OutputFile> Create(const std::string& path);

  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // closes the file when Close was not called

  // The stream into the file. REQUIRES: Close not called yet.
  std::ostream& Stream() { return stream_; }

  // Flushes what the stream holds and closes the file; later calls do nothing.
  void Close();

 private:
  // Buffers output and hands it to write(2), retrying partial writes.
  class FdBuf final : public std::streambuf {
   public:
    explicit FdBuf(int fd);
    // Writes out the buffer and closes the descriptor; later output is dropped.
    void Close();

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    void Drain();
    void WriteAll(const char* p, size_t n);
    int fd_;  // -1 once closed
    char buf_[1 << 16];
  };

  explicit OutputFile(int fd);

  FdBuf buf_;
  std::ostream stream_;
};

}  // namespace tarn
