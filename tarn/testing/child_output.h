// SayLine: how a test's child process reports to the test (tests only): one
// line on standard output in one write(2) where the pipe allows, so that a
// kill never splits a line. Any thread may call it.
#pragma once

#include <unistd.h>

#include <string>

#include "tarn/base/error.h"

namespace tarn::testutil {

// Writes line and '\n'; raises an IoError when standard output is closed.
inline void SayLine(const std::string& line) {
  std::string out = line + "\n";
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = write(1, p, left);
    if (n <= 0) throw IoError("standard output is closed");
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace tarn::testutil
