#include "tools/valuebench/blob_row.h"

#include <chrono>
#include <cstring>
#include <optional>

#include "tarn/base/assertions.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/blob_build.h"
#include "tarn/collections/blob_reader.h"
#include "tarn/collections/byte_source.h"
#include "tarn/collections/memory_byte_source.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"
#include "tools/valuebench/big_buffer.h"
#include "tools/valuebench/blob_bytes.h"

namespace tarn::valuebench {

namespace {

using Clock = std::chrono::steady_clock;

int64_t NanosSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

struct ReadBytes {
  BigBuffer buf;
  size_t n = 0;
};

// Reads r to its end into buf, which grows only when the blob is longer: a
// buffer of the blob's length is filled, and the last Read, of no bytes,
// meets the end. A read error ends the reading like the end of data.
ReadBytes ReadAll(BlobReader& r, BigBuffer buf) {
  ReadBytes out{std::move(buf), 0};
  while (true) {
    if (out.n == out.buf.size() && r.Pos() < r.Len()) {
      BigBuffer more(out.buf.size() * 2 + 8192);
      if (out.n > 0) std::memcpy(more.data(), out.buf.data(), out.n);
      out.buf = std::move(more);
    }
    ReadResult got = r.Read(out.buf.data() + out.n, out.buf.size() - out.n);
    out.n += got.n;
    if (got.end) break;
  }
  return out;
}

}  // namespace

BlobDurations RunBlobTest(uint64_t blob_size) {
  BlobDurations out{};
  auto store = NewMemoryStore();
  Dataset ds = NewDataset(NewDatabase(store), "test");
  std::vector<uint8_t> blob_bytes = MakeBlobBytes(blob_size);

  // The in-memory blob is freed after the clock is read: taking its tree
  // apart is neither building nor committing.
  std::optional<Blob> blob;
  Clock::time_point start = Clock::now();
  {
    MemoryByteSource source(blob_bytes.data(), blob_bytes.size());
    blob.emplace(NewBlob(source));
    ds.Commit(*blob);
  }
  out.build_duration = NanosSince(start);
  blob.reset();

  Dataset fresh = NewDataset(NewDatabase(store), "test");
  // The buffer the blob is read into is the benchmark's, not the library's:
  // it is made, and its pages touched, before the clock is read, as the
  // bytes written were. It has the length the blob will have.
  BigBuffer into(blob_bytes.size());
  if (into.size() > 0) std::memset(into.data(), 0, into.size());
  start = Clock::now();
  Blob head(fresh.HeadValue());
  BlobReader reader = head.Reader();
  ReadBytes out_bytes = ReadAll(reader, std::move(into));
  out.read_duration = NanosSince(start);

  Chk.True(
      out_bytes.n == blob_bytes.size() &&
      (out_bytes.n == 0 || std::memcmp(out_bytes.buf.data(), blob_bytes.data(), out_bytes.n) == 0));
  return out;
}

}  // namespace tarn::valuebench
