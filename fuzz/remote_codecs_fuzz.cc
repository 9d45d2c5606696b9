// libFuzzer target of the remote service's body readers: the first byte
// picks the hash-list reader, the Snappy-framing reader or the gzip reader,
// and the rest is the body. Every input either reads or raises a failure
// of the library's family; a crash, hang, sanitizer report or memory beyond
// what the input can justify is a bug.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarn/base/error.h"
#include "tarn/chunks/hash_list.h"
#include "tarn/chunks/memory_byte_reader.h"
#include "tarn/remote/gzip_reader.h"
#include "tarn/remote/snappy_framed_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarn;
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  MemoryByteReader in(body);
  char buf[4096];
  try {
    switch (data[0] % 3) {
      case 0:
        while (true) {
          if (DeserializeHashes(in).empty() && ReadFull(in, buf, 1) == 0) break;
        }
        break;
      case 1: {
        SnappyFramedReader r(in);
        while (r.Read(buf, sizeof buf) > 0) {
        }
        break;
      }
      case 2: {
        GzipReader r(in);
        uint64_t total = 0;
        while (size_t k = r.Read(buf, sizeof buf)) {
          total += k;
          if (total > (uint64_t(1) << 28)) break;  // a bomb: reading it through is not the point
        }
        break;
      }
    }
  } catch (const Error&) {
  }
  return 0;
}
