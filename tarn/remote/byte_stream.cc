/*
 * Builds exact-length reads and draining on the virtual Read, looping because one Read may return
 * fewer bytes than asked; only its 0 means the end.
 */
#include "tarn/remote/byte_stream.h"

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"

namespace tarn {

bool ByteReader::ReadFull(char* buf, size_t n, const char* what) {
  size_t got = 0;
  while (got < n) {
    size_t k = Read(buf + got, n - got);
    if (k == 0) {
      // An n of 0 never gets here: the loop is skipped and the result is true, even at the end of
      // the stream.
      if (got == 0) return false;
      throw CorruptDataError(
          absl::StrFormat("%s cut short: %d of %d bytes before the end", what, got, n));
    }
    got += k;
  }
  return true;
}

void ByteReader::Drain() {
  char buf[16384];
  while (Read(buf, sizeof buf) > 0) {
  }
}

}  // namespace tarn
