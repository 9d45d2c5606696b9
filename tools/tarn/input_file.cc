/*
 * Opens a named file or borrows standard input, then reads it in a loop that alternates between a
 * short poll and a check for interruption.
 */
#include "tools/tarn/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tarn/base/error.h"
#include "tools/tarn/verb.h"

namespace tarn::cli {

namespace {

// How long a read waits for input before it looks for an interruption.
constexpr int kPollMillis = 100;

}  // namespace

InputFile::InputFile(const std::string& path)
    : fd_(STDIN_FILENO), name_(path == "-" ? "standard input" : path) {
  if (path != "-") {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw IoError(path + ": " + std::strerror(errno));
  }
  struct stat st = {};
  // Opening a directory read-only succeeds, so it has to be caught here. The descriptor is closed
  // by hand because a constructor that throws gets no destructor call. If fstat fails, the size
  // stays 0.
  if (fstat(fd_, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      close(fd_);
      throw IoError(path + ": is a directory");
    }
    if (S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
  }
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

size_t InputFile::Read(void* buf, size_t n) {
  for (;;) {
    ThrowIfInterrupted();
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, kPollMillis);
    // A timeout or a signal goes back to the interruption check; other poll errors fall through to
    // read, which reports them.
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    const ssize_t r = read(fd_, buf, n);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r < 0) throw IoError(name_ + ": " + std::strerror(errno));
    return static_cast<size_t>(r);
  }
}

InputFile::~InputFile() {
  if (fd_ != STDIN_FILENO) close(fd_);
}

}  // namespace tarn::cli
