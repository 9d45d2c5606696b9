#include "tools/tarn/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tarn/base/error.h"

namespace tarn::cli {

InputFile::InputFile(const std::string& path)
    : fd_(STDIN_FILENO), name_(path == "-" ? "standard input" : path) {
  if (path != "-") {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw IoError(path + ": " + std::strerror(errno));
  }
  struct stat st = {};
  if (fstat(fd_, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      close(fd_);
      throw IoError(path + ": is a directory");
    }
    if (S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
  }
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

InputFile::~InputFile() {
  if (fd_ != STDIN_FILENO) close(fd_);
}

}  // namespace tarn::cli
