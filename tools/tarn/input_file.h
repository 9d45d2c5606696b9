// InputFile: the file a verb reads, named on the command line ("-" is
// standard input), open for the span of the verb. One owner, one thread.
#pragma once

#include <cstdint>
#include <string>

namespace tarn::cli {

class InputFile {
 public:
  // Opens path for reading and advises the kernel that it is read in order.
  // Raises an IoError naming path when it cannot be opened or is a
  // directory.
  explicit InputFile(const std::string& path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // Closes the file (not standard input).
  ~InputFile();

  // Reads up to n bytes into buf and returns their count, 0 at the end.
  // Waits for input in short steps, so that an interruption (verb.h) is
  // noticed while a pipe is quiet: raises Interrupted then, and an IoError
  // naming the file when reading fails.
  size_t Read(void* buf, size_t n);

  int Fd() const { return fd_; }
  // The path, or "standard input".
  const std::string& Name() const { return name_; }
  // The size of a regular file; 0 when unknown (a pipe).
  uint64_t Size() const { return size_; }

 private:
  int fd_;
  std::string name_;
  uint64_t size_ = 0;
};

}  // namespace tarn::cli
