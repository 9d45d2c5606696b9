/*
 * Sends stream output through a fixed 64 KiB buffer to a file descriptor. The ostream fills FdBuf,
 * which drains when it runs out of room, on a flush and on close. After close the descriptor is
 * -1, and the write loop then drops whatever still arrives.
 */
#include "tarn/util/profile/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"

namespace tarn {

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Saved first, since building the message may change errno.
    int e = errno;
    throw IoError(absl::StrFormat("open %s: %s", path, std::strerror(e)));
  }
  return std::unique_ptr<OutputFile>(new OutputFile(fd));
}

OutputFile::OutputFile(int fd) : buf_(fd), stream_(&buf_) {}

OutputFile::~OutputFile() { Close(); }

void OutputFile::Close() { buf_.Close(); }

OutputFile::FdBuf::FdBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }

void OutputFile::FdBuf::Close() {
  if (fd_ < 0) return;
  Drain();
  ::close(fd_);
  fd_ = -1;
}

void OutputFile::FdBuf::Drain() {
  WriteAll(pbase(), static_cast<size_t>(pptr() - pbase()));
  setp(buf_, buf_ + sizeof buf_);
}

OutputFile::FdBuf::int_type OutputFile::FdBuf::overflow(int_type c) {
  Drain();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

// With 65530 bytes buffered and n = 10, only 6 are free, so the buffer is drained and the 10 bytes
// are copied in. With n = 70000 the data exceeds the whole buffer and is written directly, after
// the drain so that the order holds.
std::streamsize OutputFile::FdBuf::xsputn(const char* s, std::streamsize n) {
  auto len = static_cast<size_t>(n);
  if (len > static_cast<size_t>(epptr() - pptr())) Drain();
  if (len >= sizeof buf_) {
    WriteAll(s, len);
  } else {
    std::memcpy(pptr(), s, len);
    pbump(static_cast<int>(len));
  }
  return n;
}

int OutputFile::FdBuf::sync() {
  Drain();
  return 0;
}

void OutputFile::FdBuf::WriteAll(const char* p, size_t n) {
  while (fd_ >= 0 && n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // the profile is cut short; see the header
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace tarn
